#pragma once
// Who sent one MCP request: made from the verified access token of the HTTP request that carried
// it, read-only afterwards but for the admission of what its reply keeps.
#include <string>

#include "kuv/api/auth.hpp"
#include "kuv/auth/scopes.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::api {
class AnswerAdmission;
}

namespace kuv::mcp {

struct CallerContext {
    platform::Uuid identity_id;
    platform::Uuid device_id;
    auth::ScopeSet scopes;
    // The client key of per-client limits (`api::address_key` of the client address), as the REST
    // routes use it.
    std::string client;
    // The client's network, as `api::Caller::network`: what its replies keep is shared with the
    // others of that network.
    std::string network = {};
    // The admission of the lists the request's reply keeps for its reader (the transport makes one
    // per HTTP request); none where nothing is answered over HTTP.
    api::AnswerAdmission* answers = nullptr;
};

// The caller as the shared operations layer knows callers.
api::Caller api_caller(const CallerContext& context);

}  // namespace kuv::mcp
