#pragma once
// POST "/oauth/register": dynamic registration of public OAuth clients (no secret, token
// endpoint authentication "none"; the PKCE verifier takes the secret's place). Any program may
// register, so its size and the number per address are bounded, and a client that holds no
// grant for 24 hours is removed (storage::UnusedClientBound).
// Answers 201 Created without a "client_secret" member, as RFC 7591 and its client libraries
// require.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kuv/api/handler.hpp"
#include "kuv/platform/json/describe.hpp"
#include "kuv/storage/oauth/clients.hpp"

namespace kuv::server::oauth {

// The nine words a client gets when it registers no scope.
inline constexpr std::string_view kDefaultClientScope =
    "notes:read notes:write boards:read boards:write journal:read journal:write audio:read "
    "audio:write link:manage";

struct RegisterRequest {
    std::string client_name;
    std::vector<std::string> redirect_uris;
    std::optional<std::vector<std::string>> grant_types;
    std::optional<std::vector<std::string>> response_types;
    std::optional<std::string> token_endpoint_auth_method;
    std::optional<std::string> scope;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record(
            "RegisterRequest", field("client_name", &RegisterRequest::client_name),
            field("redirect_uris", &RegisterRequest::redirect_uris),
            field("grant_types", &RegisterRequest::grant_types),
            field("response_types", &RegisterRequest::response_types),
            field("token_endpoint_auth_method", &RegisterRequest::token_endpoint_auth_method),
            field("scope", &RegisterRequest::scope));
    }
};

struct ClientRegistrationResponse {
    std::string client_id;
    // Never issued, and left out: RFC 7591 allows only a string here, and client libraries
    // refuse a null.
    std::optional<std::string> client_secret;
    std::int64_t client_id_issued_at = 0;
    std::int64_t client_secret_expires_at = 0;
    std::vector<std::string> grant_types;
    std::vector<std::string> response_types;
    std::vector<std::string> redirect_uris;
    std::string token_endpoint_auth_method;
    std::string scope;

    static constexpr auto describe() {
        using namespace kuv::json;
        using R = ClientRegistrationResponse;
        return record("ClientRegistrationResponse", field("client_id", &R::client_id),
                      field("client_secret", &R::client_secret).skip_if_absent(),
                      field("client_id_issued_at", &R::client_id_issued_at),
                      field("client_secret_expires_at", &R::client_secret_expires_at),
                      field("grant_types", &R::grant_types),
                      field("response_types", &R::response_types),
                      field("redirect_uris", &R::redirect_uris),
                      field("token_endpoint_auth_method", &R::token_endpoint_auth_method),
                      field("scope", &R::scope));
    }
};

struct Registration {
    storage::OAuthClient client;  // the row to store
    ClientRegistrationResponse response;
};

// The checks in order (the first failure is the refusal): the bounds of each member (client_name
// at most 200 characters; at most 10 redirect URIs of at most 2,000 bytes; at most 10
// grant_types and 10 response_types of at most 100 bytes; scope at most 1,000 bytes);
// redirect_uris not empty; each redirect URI registrable (redirect_uri.hpp);
// token_endpoint_auth_method absent or "none". Then the defaults.
std::expected<Registration, api::OAuthRefusal> validate_client_registration(
    RegisterRequest request);

// Refusals answer 400 with the refusal's code; past the registrations allowed per client
// address (IPv6 per /64) within the hour, 429 "rate limited: ..." with Retry-After.

api::HandlerResult register_client(const api::AppState& state, http::Request& request);

}  // namespace kuv::server::oauth
