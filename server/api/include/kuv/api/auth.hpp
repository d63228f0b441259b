#pragma once
// Who calls a protected route: the bearer token of the "Authorization" header, accepted as an
// OAuth access token or, with --legacy-device-tokens, as a device token. Either way the device it
// names must still exist and belong to the token's identity.
#include <optional>
#include <string>

#include "kuv/api/device_token.hpp"
#include "kuv/api/state.hpp"
#include "kuv/http/request.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::api {

// An admitted caller, its ids read once by the authenticator so no handler parses them again.
struct Caller {
    platform::Uuid identity_id;
    platform::Uuid device_id;
    std::string identity;  // identity_id as stored text: for lookups by text and event actors
};

// Unauthorized for every refusal; Storage (500) when the database fails, so clients never drop
// valid credentials because the database was busy.
ApiResult<Caller> authenticate(const AppState& state, const http::Request& request);

// The same steps; none instead of an Unauthorized refusal. A database failure is still an error.
ApiResult<std::optional<Caller>> authenticate_optional(const AppState& state,
                                                       const http::Request& request);

// The caller that verified claims name, when their ids parse and the device named by `sub` exists
// and belongs to `identity_id`; none otherwise, Storage when the database fails.
ApiResult<std::optional<Caller>> admit_claims(const AppState& state, const DeviceClaims& claims);

}  // namespace kuv::api
