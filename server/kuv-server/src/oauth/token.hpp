#pragma once
// POST "/oauth/token": an authorization code with its PKCE verifier, or a refresh token, becomes
// a new access token and a new refresh token. Refresh tokens rotate: each successful refresh
// revokes the presented one. Refusals are 400 OAuth refusals (messages such as "bad request:
// invalid_grant: code expired", with "error" and "error_description"), checked in a fixed
// order; codes and rotations are single-use even under concurrent requests. A used code or a
// revoked refresh token presented again ends the whole grant it belongs to. A grant whose
// identity or device has been deleted is refused as an unknown one, checked in the transaction
// that would issue from it; the first code exchanged makes its client one that is kept.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kuv/api/handler.hpp"
#include "kuv/platform/json/describe.hpp"

namespace kuv::server::oauth {

struct TokenRequest {
    std::string grant_type;
    std::optional<std::string> code;
    std::optional<std::string> redirect_uri;
    std::optional<std::string> client_id;
    std::optional<std::string> code_verifier;
    std::optional<std::string> refresh_token;
    std::optional<std::string> scope;

    static constexpr auto describe() {
        using namespace kuv::json;
        using T = TokenRequest;
        return record("TokenRequest", field("grant_type", &T::grant_type), field("code", &T::code),
                      field("redirect_uri", &T::redirect_uri), field("client_id", &T::client_id),
                      field("code_verifier", &T::code_verifier),
                      field("refresh_token", &T::refresh_token), field("scope", &T::scope));
    }
};

struct TokenResponse {
    std::string access_token;
    std::string token_type = "Bearer";
    std::int64_t expires_in = 0;
    std::string refresh_token;
    std::string scope;

    static constexpr auto describe() {
        using namespace kuv::json;
        using T = TokenResponse;
        return record("TokenResponse", field("access_token", &T::access_token),
                      field("token_type", &T::token_type), field("expires_in", &T::expires_in),
                      field("refresh_token", &T::refresh_token), field("scope", &T::scope));
    }
};

// The verifier has RFC 7636's form (43 to 128 unreserved characters) and the unpadded base64url
// of SHA-256 over its bytes equals the stored challenge.
bool verify_pkce_s256(std::string_view code_verifier, std::string_view code_challenge);

api::ApiResult<TokenResponse> exchange_token(const api::AppState& state,
                                             const TokenRequest& request);

api::HandlerResult token_endpoint(const api::AppState& state, http::Request& request);

}  // namespace kuv::server::oauth
