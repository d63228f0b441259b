#include "oauth/token.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "kuv/auth/oauth_tokens.hpp"
#include "kuv/auth/scopes.hpp"
#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid_text.hpp"
#include "kuv/storage/oauth/auth_codes.hpp"
#include "kuv/storage/oauth/refresh_tokens.hpp"

namespace kuv::server::oauth {
namespace {

using api::ApiError;

constexpr auto kRefreshLifetime = std::chrono::seconds(2'592'000);

std::unexpected<ApiError> bad(std::string reason) {
    return std::unexpected(ApiError::bad_request(std::move(reason)));
}
std::unexpected<ApiError> internal(std::string reason) {
    return std::unexpected(ApiError::internal(std::move(reason)));
}

std::int64_t seconds_left(platform::Timestamp expires_at) {
    auto left = std::chrono::duration_cast<std::chrono::seconds>(expires_at - platform::now_utc());
    return std::max<std::int64_t>(0, left.count());
}

storage::RefreshToken new_refresh_token(std::string client_id, const platform::Uuid& identity,
                                        const platform::Uuid& device, std::string scope) {
    return storage::RefreshToken{platform::Uuid::new_v4(),
                                 std::move(client_id),
                                 identity,
                                 device,
                                 std::move(scope),
                                 platform::now_utc() + kRefreshLifetime,
                                 std::nullopt};
}

api::ApiResult<TokenResponse> code_grant(const api::AppState& state, const TokenRequest& r) {
    if (!r.code) return bad("missing code");
    if (!r.redirect_uri) return bad("missing redirect_uri");
    if (!r.client_id) return bad("missing client_id");
    if (!r.code_verifier) return bad("missing code_verifier");

    // From here on the code is used up, whatever the outcome.
    auto found = state.pool.run(storage::consume_auth_code, *r.code);
    if (!found) return internal(found.error().message());
    if (!*found) return bad("invalid_grant");
    const storage::AuthCode& code = **found;
    if (code.consumed) return bad("invalid_grant: code already used");
    if (code.client_id != *r.client_id) return bad("invalid_grant: client mismatch");
    if (code.redirect_uri != *r.redirect_uri) return bad("invalid_grant: redirect_uri mismatch");
    if (code.is_expired()) return bad("invalid_grant: code expired");
    if (!verify_pkce_s256(*r.code_verifier, code.code_challenge))
        return bad("invalid_grant: PKCE verification failed");

    auto access =
        state.oauth_signer->issue(code.identity_id, code.device_id, *r.client_id, code.scope);
    if (!access) return internal(access.error());
    auto refresh = new_refresh_token(*r.client_id, code.identity_id, code.device_id, code.scope);
    if (auto stored = state.pool.run(storage::issue_refresh_token, refresh); !stored)
        return internal(stored.error().message());
    return TokenResponse{access->token, "Bearer", seconds_left(access->expires_at),
                         refresh.token_id.to_string(), code.scope};
}

api::ApiResult<TokenResponse> refresh_grant(const api::AppState& state, const TokenRequest& r) {
    if (!r.refresh_token) return bad("missing refresh_token");
    if (!r.client_id) return bad("missing client_id");
    auto token_id = platform::parse_uuid_text(*r.refresh_token);
    if (!token_id) return bad("invalid refresh_token format");

    auto found = state.pool.run(storage::fetch_refresh_token, *token_id);
    if (!found) return internal(found.error().message());
    if (!*found) return bad("invalid_grant");
    const storage::RefreshToken& old = **found;
    if (old.client_id != *r.client_id) return bad("invalid_grant: client mismatch");
    if (old.revoked_at) return bad("invalid_grant: token revoked");
    if (old.is_expired()) return bad("invalid_grant: refresh_token expired");

    // A refresh never widens the grant (RFC 6749 section 6).
    std::string scope = old.scope;
    if (r.scope) {
        const auto held = auth::parse_scope_set(old.scope);
        for (const auto& word : auth::parse_scope_set(*r.scope))
            if (!held.contains(word))
                return bad(fmt::format("invalid_scope: {} is not part of the grant", word));
        scope = *r.scope;
    }

    auto successor = new_refresh_token(old.client_id, old.identity_id, old.device_id, scope);
    auto rotated = state.pool.run([&](storage::Connection& c) {
        return storage::rotate_refresh_token(c, old.token_id, successor);
    });
    if (!rotated) return internal(rotated.error().message());
    // Another request rotated or revoked it between the read and this step.
    if (!*rotated) return bad("invalid_grant: token revoked");

    auto access = state.oauth_signer->issue(old.identity_id, old.device_id, old.client_id, scope);
    if (!access) return internal(access.error());
    return TokenResponse{access->token, "Bearer", seconds_left(access->expires_at),
                         successor.token_id.to_string(), scope};
}

}  // namespace

bool verify_pkce_s256(std::string_view code_verifier, std::string_view code_challenge) {
    auto digest = platform::sha256(platform::as_bytes(code_verifier));
    std::string computed = platform::base64url_encode(digest);
    return platform::constant_time_equal(platform::as_bytes(computed),
                                         platform::as_bytes(code_challenge));
}

api::ApiResult<TokenResponse> exchange_token(const api::AppState& state,
                                             const TokenRequest& request) {
    if (!state.oauth_signer) return internal("OAuth JWT issuer not configured");
    if (request.grant_type == "refresh_token") return refresh_grant(state, request);
    if (request.grant_type == "authorization_code") return code_grant(state, request);
    return bad(fmt::format("unsupported grant_type: {}", request.grant_type));
}

api::HandlerResult token_endpoint(const api::AppState& state, http::Request& request) {
    auto form = http::form_body<TokenRequest>(request);
    if (!form) return std::unexpected(std::move(form.error()));
    auto answer = exchange_token(state, *form);
    if (!answer) return api::reject(answer.error());
    auto response = api::json_reply(*answer);
    // RFC 6749 section 5.1: tokens must not be kept by caches.
    response.headers.insert("cache-control", "no-store");
    return response;
}

}  // namespace kuv::server::oauth
