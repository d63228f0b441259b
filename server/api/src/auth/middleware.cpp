#include "kuv/api/auth.hpp"

#include <any>

#include "kuv/api/address_key.hpp"
#include "kuv/api/request_log.hpp"
#include "kuv/api/route_scopes.hpp"
#include "kuv/auth/oauth_tokens.hpp"
#include "kuv/platform/jwt.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid_text.hpp"
#include "kuv/storage/db/devices.hpp"

namespace kuv::api {
namespace {

bool visible_ascii(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 32 || c > 126)) return false;
    return true;
}

struct TokenClaims {
    DeviceClaims claims;
    std::optional<auth::ScopeSet> scopes;  // access tokens only
};

// The verdict on a request's bearer token, kept on the request (Request::memo), so that the
// pool's key and the bearer check verify it once.
struct BearerVerdict {
    std::string token;
    std::optional<TokenClaims> claims;  // none: refused
};

// The token of the "Authorization: Bearer" header, when there is one.
std::optional<std::string_view> bearer_token(const http::Request& request) {
    auto header = request.header("authorization");
    if (!header || header->empty() || !visible_ascii(*header)) return std::nullopt;
    constexpr std::string_view scheme = "Bearer ";
    if (!header->starts_with(scheme)) return std::nullopt;
    return header->substr(scheme.size());
}

// Each kind's verifier refuses the other kind by its claims before any signature check, so a
// token costs at most one check whichever kind it claims to be.
std::optional<TokenClaims> from_token(const AppState& state, std::string_view token) {
    if (state.oauth_signer) {
        if (auto access = state.oauth_signer->verify(token)) {
            return TokenClaims{DeviceClaims{access->device_id.to_string(), access->sub.to_string(),
                                            static_cast<std::uint64_t>(access->exp),
                                            static_cast<std::uint64_t>(access->iat)},
                               auth::parse_scope_set(access->scope)};
        }
    }
    if (!state.legacy_device_tokens) return std::nullopt;
    auto claims = verify_device_jwt(token, state.server_public_key, state.device_tokens.get());
    if (!claims) return std::nullopt;
    return TokenClaims{std::move(*claims), std::nullopt};
}

// The claims of the request's bearer token, verified at the first ask and then read from the
// request; null without an accepted token. The expiry is looked at again on every ask, so a
// request that waited past it is refused as one arriving then would be.
const TokenClaims* verified_bearer(const AppState& state, const http::Request& request) {
    auto bearer = bearer_token(request);
    if (!bearer) return nullptr;
    auto* kept = std::any_cast<BearerVerdict>(&request.memo());
    if (!kept || kept->token != *bearer) {
        request.memo() = BearerVerdict{std::string(*bearer), from_token(state, *bearer)};
        kept = std::any_cast<BearerVerdict>(&request.memo());
    }
    if (!kept->claims) return nullptr;
    if (platform::jwt_expired(kept->claims->claims.exp,
                              platform::unix_seconds(platform::now_utc())))
        return nullptr;
    return &*kept->claims;
}

}  // namespace

ApiResult<std::optional<Caller>> admit_claims(const AppState& state, const DeviceClaims& claims) {
    auto device_id = platform::parse_uuid_text(claims.sub);
    auto identity_id = platform::parse_uuid_text(claims.identity_id);
    if (!device_id || !identity_id) return std::nullopt;
    auto admitted = state.pool.run(
        [&](storage::Connection& c) { return device_admits(c, *device_id, *identity_id); });
    if (!admitted) return std::unexpected(admitted.error());
    if (!*admitted) return std::nullopt;
    return Caller{*identity_id, *device_id, identity_id->to_string(), std::nullopt};
}

namespace {

// The caller of a verified token, as admit_claims admits it, with the network it asks from: the
// network of the request's client address, the forwarded one behind a trusted proxy.
ApiResult<std::optional<Caller>> admit_from(const AppState& state, const TokenClaims& token,
                                            const http::Request& request) {
    auto caller = admit_claims(state, token.claims);
    if (caller && *caller) (*caller)->network = network_key(request.client());
    return caller;
}

}  // namespace

ApiResult<std::shared_ptr<LiveStream>> open_live_stream(const AppState& state,
                                                        const platform::Uuid& identity_id,
                                                        const platform::Uuid& device_id) {
    std::shared_ptr<LiveStream> stream = state.live_streams->open(identity_id, device_id);
    auto admitted = state.pool.run(
        [&](storage::Connection& c) { return device_admits(c, device_id, identity_id); });
    if (!admitted) return std::unexpected(admitted.error());
    if (!*admitted) return nullptr;
    return stream;
}

ApiResult<bool> device_admits(storage::Connection& conn, const platform::Uuid& device_id,
                              const platform::Uuid& identity_id) {
    auto device = storage::fetch_device(conn, device_id);
    if (!device) return std::unexpected(ApiError(device.error()));
    // A device id re-created under another identity must not revive an old token.
    return device->has_value() && (*device)->identity_id == identity_id;
}

ApiResult<void> require_admitted(storage::Connection& conn, const Caller& caller) {
    auto admitted = device_admits(conn, caller.device_id, caller.identity_id);
    if (!admitted) return std::unexpected(admitted.error());
    if (!*admitted) return std::unexpected(ApiError::unauthorized());
    return {};
}

ApiResult<std::optional<Caller>> authenticate_optional(const AppState& state,
                                                       const http::Request& request) {
    const TokenClaims* token = verified_bearer(state, request);
    if (!token) return std::nullopt;
    if (!token->scopes) log_legacy_token(token->claims.sub, token->claims.identity_id);
    auto caller = admit_from(state, *token, request);
    if (!caller || !*caller || !token->scopes) return caller;
    // Checked once the caller is known to exist, so a stale token still answers 401.
    if (!scopes_cover_route(*token->scopes, request.method(), request.path()))
        return std::unexpected(ApiError::forbidden(std::string(kInsufficientScope)));
    (*caller)->scopes = token->scopes;
    return caller;
}

ApiResult<std::optional<Caller>> authenticate_access_token(const AppState& state,
                                                           const http::Request& request) {
    const TokenClaims* token = verified_bearer(state, request);
    if (!token || !token->scopes) return std::nullopt;
    auto caller = admit_from(state, *token, request);
    if (!caller || !*caller) return caller;
    (*caller)->scopes = token->scopes;
    return caller;
}

std::optional<std::string> token_identity(const AppState& state, const http::Request& request) {
    const TokenClaims* token = verified_bearer(state, request);
    if (!token) return std::nullopt;
    return token->claims.identity_id;
}

ApiResult<Caller> authenticate(const AppState& state, const http::Request& request) {
    auto caller = authenticate_optional(state, request);
    if (!caller) return std::unexpected(caller.error());
    if (!*caller) return std::unexpected(ApiError::unauthorized());
    return std::move(**caller);
}

}  // namespace kuv::api
