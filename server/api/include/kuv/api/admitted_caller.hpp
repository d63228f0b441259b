#pragma once
// Who calls, once the authenticator (auth.hpp) has admitted a request's token: the caller every
// operation and answer is made for, and whom its answers count against in the answer memory.
#include <optional>
#include <string>

#include "kuv/api/answer_memory.hpp"
#include "kuv/auth/scopes.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::api {

// An admitted caller, its ids read once by the authenticator so no handler parses them again.
struct Caller {
    platform::Uuid identity_id;
    platform::Uuid device_id;
    std::string identity;  // identity_id as stored text: for lookups by text and event actors
    // The access token's granted scopes; none for a device token, which is not narrowed.
    std::optional<auth::ScopeSet> scopes;
    // The network of the request's client address (network_key, kuv/api/address_key.hpp), which
    // shares with the others of that network what they hold for their readers
    // (kuv/api/answer_memory.hpp); empty for a caller made without a request.
    std::string network = {};
};

// Whom `caller`'s answers count against: its identity in its request's network, or in a network
// of its own when it was made without a request.
AnswerHolder answer_holder(const Caller& caller);

}  // namespace kuv::api
