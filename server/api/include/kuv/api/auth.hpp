#pragma once
// Who calls a protected route: the bearer token of the "Authorization" header, accepted as an
// OAuth access token or, with --legacy-device-tokens, as a device token. Either way the device it
// names must still exist and belong to the token's identity.
#include <optional>

#include "kuv/api/device_token.hpp"
#include "kuv/api/state.hpp"
#include "kuv/http/request.hpp"

namespace kuv::api {

// Unauthorized for every refusal; Storage (500) when the database fails, so clients never drop
// valid credentials because the database was busy.
ApiResult<DeviceClaims> authenticate(const AppState& state, const http::Request& request);

// The same steps; none instead of an Unauthorized refusal. A database failure is still an error.
ApiResult<std::optional<DeviceClaims>> authenticate_optional(const AppState& state,
                                                             const http::Request& request);

// The device named by claims `sub` exists and belongs to `identity_id`; Storage on failure.
ApiResult<bool> device_belongs_to_identity(const AppState& state, const DeviceClaims& claims);

}  // namespace kuv::api
