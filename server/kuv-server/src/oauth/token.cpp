#include "oauth/token.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "kuv/api/auth.hpp"
#include "kuv/auth/oauth_tokens.hpp"
#include "kuv/auth/scopes.hpp"
#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid_text.hpp"
#include "kuv/storage/oauth/auth_codes.hpp"
#include "kuv/storage/oauth/clients.hpp"
#include "kuv/storage/oauth/grants.hpp"
#include "kuv/storage/oauth/refresh_tokens.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::server::oauth {
namespace {

using api::ApiError;
using api::OAuthErrorCode;
using Shown = api::OAuthRefusal::Shown;

constexpr auto kRefreshLifetime = std::chrono::seconds(2'592'000);

std::unexpected<ApiError> refuse(OAuthErrorCode code, std::string description,
                                 Shown shown = Shown::CodeAndDescription) {
    return std::unexpected(ApiError::oauth({code, std::move(description), shown}));
}
std::unexpected<ApiError> invalid_grant(std::string description) {
    return refuse(OAuthErrorCode::InvalidGrant, std::move(description));
}
std::unexpected<ApiError> missing(std::string_view field) {
    return refuse(OAuthErrorCode::InvalidRequest, fmt::format("missing {}", field),
                  Shown::Description);
}
std::unexpected<ApiError> internal(std::string reason) {
    return std::unexpected(ApiError::internal(std::move(reason)));
}
std::unexpected<ApiError> internal(const storage::OAuthStoreError& e) {
    return std::unexpected(ApiError::internal(e));
}
// A failed transaction step answers as the store's own failures do.
std::unexpected<ApiError> internal(const storage::StorageError& e) {
    return internal(storage::OAuthStoreError::from(e));
}

std::unexpected<ApiError> unknown_code() {
    return refuse(OAuthErrorCode::InvalidGrant, "unknown code", Shown::Code);
}
std::unexpected<ApiError> unknown_refresh_token() {
    return refuse(OAuthErrorCode::InvalidGrant, "unknown refresh_token", Shown::Code);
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

// RFC 7636 section 4.1: 43 to 128 characters of A-Z, a-z, 0-9, "-", ".", "_" and "~".
bool is_pkce_verifier(std::string_view verifier) {
    if (verifier.size() < 43 || verifier.size() > 128) return false;
    return std::ranges::all_of(verifier, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~';
    });
}

// The code grant's steps from the consumption on, inside the caller's write transaction.
api::ApiResult<TokenResponse> redeem_code(const api::AppState& state, storage::Connection& c,
                                          const TokenRequest& r) {
    // From here on the code is used up, whatever the outcome.
    auto found = storage::consume_auth_code(c, *r.code);
    if (!found) return internal(found.error());
    if (!*found) return unknown_code();
    const storage::AuthCode& code = **found;
    // A deleted identity or device keeps nothing it was granted; its codes are deleted with it,
    // and this transaction sees either the code or the deletion.
    auto admitted = api::device_admits(c, code.device_id, code.identity_id);
    if (!admitted) return std::unexpected(admitted.error());
    if (!*admitted) return unknown_code();
    if (code.consumed) {
        // Someone else holds the code as well: end the grant its first use started.
        if (auto revoked = storage::revoke_code_grant(c, *r.code); !revoked)
            return internal(revoked.error());
        return invalid_grant("code already used");
    }
    if (code.client_id != *r.client_id) return invalid_grant("client mismatch");
    if (code.redirect_uri != *r.redirect_uri) return invalid_grant("redirect_uri mismatch");
    if (code.is_expired()) return invalid_grant("code expired");
    if (!verify_pkce_s256(*r.code_verifier, code.code_challenge))
        return invalid_grant("PKCE verification failed");

    // An exchanged client is kept for good (storage::UnusedClientBound).
    if (auto kept = storage::mark_oauth_client_used(c, code.client_id); !kept)
        return internal(kept.error());
    auto access =
        state.oauth_signer->issue(code.identity_id, code.device_id, *r.client_id, code.scope);
    if (!access) return internal(access.error());
    auto refresh = new_refresh_token(*r.client_id, code.identity_id, code.device_id, code.scope);
    if (auto stored = storage::issue_refresh_token_for_code(c, refresh, *r.code); !stored)
        return internal(stored.error());
    return TokenResponse{access->token, "Bearer", seconds_left(access->expires_at),
                         refresh.token_id.to_string(), code.scope};
}

api::ApiResult<TokenResponse> code_grant(const api::AppState& state, const TokenRequest& r) {
    if (!r.code) return missing("code");
    if (!r.redirect_uri) return missing("redirect_uri");
    if (!r.client_id) return missing("client_id");
    if (!r.code_verifier) return missing("code_verifier");

    // One write transaction from the consumption to the stored refresh token: a second use of
    // the code waits for it and then finds the grant it has to revoke.
    return state.pool.run([&](storage::Connection& c) -> api::ApiResult<TokenResponse> {
        auto tx = storage::Transaction::begin(c, /*immediate=*/true);
        if (!tx) return internal(tx.error());
        auto answer = redeem_code(state, c, r);
        // Kept whatever the answer: a refused exchange has used the code up too.
        auto committed = tx->commit();
        if (!answer && answer.error().code() == api::ApiErrorCode::Internal) return answer;
        if (!committed) return internal(committed.error());
        return answer;
    });
}

// A revoked refresh token presented again. Rotated ones are revoked, and one coming back means
// that two parties hold the grant (RFC 9700 section 4.14.2): end the whole chain, whichever of
// them holds its live end.
api::ApiResult<TokenResponse> replayed(const api::AppState& state, const platform::Uuid& token) {
    if (auto revoked = state.pool.run(storage::revoke_refresh_chain, token); !revoked)
        return internal(revoked.error());
    return invalid_grant("token revoked");
}

enum class Rotation { Rotated, Inactive, HolderGone };

// The rotation, in one write transaction with the check that the grant's device still exists
// under its identity: a deletion committed before it leaves nothing rotated, one committed
// after it deletes the successor too.
api::ApiResult<Rotation> rotate(const api::AppState& state, const storage::RefreshToken& old,
                                const storage::RefreshToken& successor) {
    return state.pool.run([&](storage::Connection& c) -> api::ApiResult<Rotation> {
        auto tx = storage::Transaction::begin(c, /*immediate=*/true);
        if (!tx) return internal(tx.error());
        auto admitted = api::device_admits(c, old.device_id, old.identity_id);
        if (!admitted) return std::unexpected(admitted.error());
        if (!*admitted) return Rotation::HolderGone;
        auto rotated = storage::rotate_refresh_token(c, old.token_id, successor);
        if (!rotated) return internal(rotated.error());
        if (!*rotated) return Rotation::Inactive;
        if (auto committed = tx->commit(); !committed) return internal(committed.error());
        return Rotation::Rotated;
    });
}

api::ApiResult<TokenResponse> refresh_grant(const api::AppState& state, const TokenRequest& r) {
    if (!r.refresh_token) return missing("refresh_token");
    if (!r.client_id) return missing("client_id");
    auto token_id = platform::parse_uuid_text(*r.refresh_token);
    if (!token_id)
        return refuse(OAuthErrorCode::InvalidGrant, "invalid refresh_token format",
                      Shown::Description);

    auto found = state.pool.run(storage::fetch_refresh_token, *token_id);
    if (!found) return internal(found.error());
    if (!*found) return unknown_refresh_token();
    const storage::RefreshToken& old = **found;
    if (old.client_id != *r.client_id) return invalid_grant("client mismatch");
    if (old.revoked_at) return replayed(state, old.token_id);
    if (old.is_expired()) return invalid_grant("refresh_token expired");

    // A refresh never widens the grant (RFC 6749 section 6).
    std::string scope = old.scope;
    if (r.scope) {
        const auto held = auth::parse_scope_set(old.scope);
        for (const auto& word : auth::parse_scope_set(*r.scope))
            if (!held.contains(word))
                return refuse(OAuthErrorCode::InvalidScope,
                              fmt::format("{} is not part of the grant", word));
        scope = *r.scope;
    }

    auto successor = new_refresh_token(old.client_id, old.identity_id, old.device_id, scope);
    auto rotated = rotate(state, old, successor);
    if (!rotated) return std::unexpected(rotated.error());
    // The grant's identity or device was deleted: its tokens went with it.
    if (*rotated == Rotation::HolderGone) return unknown_refresh_token();
    // Another request rotated or revoked it between the read and this step.
    if (*rotated == Rotation::Inactive) return replayed(state, old.token_id);

    auto access = state.oauth_signer->issue(old.identity_id, old.device_id, old.client_id, scope);
    if (!access) return internal(access.error());
    return TokenResponse{access->token, "Bearer", seconds_left(access->expires_at),
                         successor.token_id.to_string(), scope};
}

}  // namespace

bool verify_pkce_s256(std::string_view code_verifier, std::string_view code_challenge) {
    if (!is_pkce_verifier(code_verifier)) return false;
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
    return refuse(OAuthErrorCode::UnsupportedGrantType,
                  fmt::format("unsupported grant_type: {}", request.grant_type),
                  Shown::Description);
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
