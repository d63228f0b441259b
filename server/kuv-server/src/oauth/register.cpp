#include "oauth/register.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "kuv/platform/time.hpp"
#include "kuv/platform/url.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::server::oauth {
namespace {

// Schemes that would run or read something in the browser instead of reaching the client.
constexpr std::array<std::string_view, 4> kRefusedSchemes = {"javascript", "data", "file",
                                                             "vbscript"};
constexpr std::array<std::string_view, 3> kLoopbackHosts = {"127.0.0.1", "localhost", "[::1]"};

std::optional<std::string> check_redirect_uri(const std::string& uri) {
    auto url = platform::parse_url(uri);
    if (!url) return url.error();
    if (std::ranges::find(kRefusedSchemes, url->scheme) != kRefusedSchemes.end())
        return fmt::format("redirect_uri scheme is not allowed: {}", uri);
    // RFC 6749 section 3.1.2: the code is appended as a query; a fragment would carry it away.
    if (url->fragment) return fmt::format("redirect_uri must not contain a fragment: {}", uri);
    if (url->scheme == "http" &&
        std::ranges::find(kLoopbackHosts, url->host.value_or("")) == kLoopbackHosts.end())
        return fmt::format("redirect_uri must be https, http loopback, or a custom scheme: {}",
                           uri);
    return std::nullopt;
}

std::vector<std::string> or_default(std::optional<std::vector<std::string>> given,
                                    std::vector<std::string> fallback) {
    if (!given || given->empty()) return fallback;
    return std::move(*given);
}

}  // namespace

std::expected<Registration, std::string> validate_client_registration(RegisterRequest request) {
    if (request.redirect_uris.empty()) return std::unexpected("redirect_uris cannot be empty");
    for (const auto& uri : request.redirect_uris)
        if (auto fault = check_redirect_uri(uri)) return std::unexpected(std::move(*fault));
    if (request.token_endpoint_auth_method && *request.token_endpoint_auth_method != "none")
        return std::unexpected(
            "only public clients (token_endpoint_auth_method=none) are supported");

    Registration r;
    storage::OAuthClient& c = r.client;
    c.client_id = platform::Uuid::new_v4().to_string();
    c.client_type = storage::ClientType::Public;
    c.client_name = std::move(request.client_name);
    c.redirect_uris = std::move(request.redirect_uris);
    c.grant_types =
        or_default(std::move(request.grant_types), {"authorization_code", "refresh_token"});
    c.response_types = or_default(std::move(request.response_types), {"code"});
    c.scope = request.scope.value_or(std::string(kDefaultClientScope));
    c.token_endpoint_auth_method = "none";

    r.response = ClientRegistrationResponse{c.client_id,
                                            std::nullopt,
                                            platform::unix_seconds(platform::now_utc()),
                                            0,
                                            c.grant_types,
                                            c.response_types,
                                            c.redirect_uris,
                                            c.token_endpoint_auth_method,
                                            c.scope};
    return r;
}

api::HandlerResult register_client(const api::AppState& state, http::Request& request) {
    auto body = api::read_json_body<RegisterRequest>(request);
    if (!body) return std::unexpected(std::move(body.error()));
    auto registration = validate_client_registration(std::move(*body));
    if (!registration) return api::reject(api::ApiError::bad_request(registration.error()));
    if (auto r = state.pool.run(storage::insert_oauth_client, registration->client); !r)
        return api::reject(api::ApiError::internal(r.error().message()));
    return api::json_reply(registration->response, http::Status::created);
}

}  // namespace kuv::server::oauth
