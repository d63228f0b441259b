#pragma once
// Who calls a protected route: the bearer token of the "Authorization" header, accepted as an
// OAuth access token or, with --legacy-device-tokens, as a device token. Either way the device it
// names must still exist and belong to the token's identity. An access token is also held to
// its scopes: a REST route outside them answers 403 "forbidden: insufficient scope" (the table
// is in route_scopes.hpp); a device token keeps its device's full rights.
//
// A request's token is verified once, at the first of these calls that asks for it, and its verdict
// kept on the request (http::Request::memo) for the others: the pool's key (caller_key.hpp) and
// the bearer check of the same request share one check. Its expiry is looked at on every call.
#include <optional>
#include <string>
#include <string_view>

#include "kuv/api/device_token.hpp"
#include "kuv/api/state.hpp"
#include "kuv/auth/scopes.hpp"
#include "kuv/http/request.hpp"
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

// The reason of the Forbidden answer to an access token whose scopes do not cover the route.
inline constexpr std::string_view kInsufficientScope = "insufficient scope";

// Unauthorized for every refusal, Forbidden "insufficient scope" for an access token whose
// scopes do not cover the request's route; Storage when the database fails (503 when it was
// busy, else 500), so clients never drop valid credentials because the database was busy.
ApiResult<Caller> authenticate(const AppState& state, const http::Request& request);

// The same steps; none instead of an Unauthorized refusal. A database failure and a scope that
// does not cover the route are still errors.
ApiResult<std::optional<Caller>> authenticate_optional(const AppState& state,
                                                       const http::Request& request);

// The caller of the request's bearer token when it is an OAuth access token (the MCP endpoint
// takes no device token), admitted as by `authenticate_optional`; no route's scopes are looked at.
ApiResult<std::optional<Caller>> authenticate_access_token(const AppState& state,
                                                           const http::Request& request);

// The identity the request's bearer token names, when its signature verifies: what the token
// caches hold, else one signature check; no database read, so a token whose device is gone still
// names its identity. None without such a token.
std::optional<std::string> token_identity(const AppState& state, const http::Request& request);

// The caller that verified claims name, when their ids parse and the device named by `sub` exists
// and belongs to `identity_id`; none otherwise, Storage when the database fails.
ApiResult<std::optional<Caller>> admit_claims(const AppState& state, const DeviceClaims& claims);

// A stream that outlives its request (the event socket, the MCP server stream), opened with the
// credentials of `device_id` of `identity_id`: registered in the state's live streams, then
// admitted by the rule of `admit_claims`, so that a deletion racing the opening either refuses it
// here or ends it later. Null when the device is gone; Storage when the database fails.
ApiResult<std::shared_ptr<LiveStream>> open_live_stream(const AppState& state,
                                                        const platform::Uuid& identity_id,
                                                        const platform::Uuid& device_id);

// The rule of `admit_claims` for ids already read, on the caller's connection.
ApiResult<bool> device_admits(storage::Connection& conn, const platform::Uuid& device_id,
                              const platform::Uuid& identity_id);

// The same rule for an admitted caller, run again inside a write's transaction
// (ops/caller_write.hpp): Unauthorized once its device is gone or belongs to another identity.
ApiResult<void> require_admitted(storage::Connection& conn, const Caller& caller);

}  // namespace kuv::api
