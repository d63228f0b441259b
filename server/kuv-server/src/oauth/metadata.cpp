/*
 * Builds each discovery document as a string from the public URL, and a thin handler answers it
 * with 200. The endpoint URLs are plain concatenations, so a public URL ending in "/" would give
 * "//oauth/token", and the paths must stay equal to the ones add_oauth_routes mounts. The listed
 * grant types, response type and "none" authentication are also what registration fills in by
 * default, so a change on one side needs the other.
 */
#include "oauth/metadata.hpp"

#include <nlohmann/json.hpp>

#include "kuv/auth/scopes.hpp"

namespace kuv::server::oauth {

// nlohmann::json keeps object members sorted by name, the documents' announced order.
std::string authorization_server_metadata_json(std::string_view public_url) {
    const std::string p(public_url);
    nlohmann::json scopes = nlohmann::json::array();
    for (auto s : auth::kSupportedScopes) scopes.push_back(s);
    nlohmann::json doc = {
        {"authorization_endpoint", p + "/oauth/authorize"},
        {"code_challenge_methods_supported", nlohmann::json::array({"S256"})},
        {"grant_types_supported", nlohmann::json::array({"authorization_code", "refresh_token"})},
        {"issuer", p},
        {"registration_endpoint", p + "/oauth/register"},
        {"response_types_supported", nlohmann::json::array({"code"})},
        {"revocation_endpoint", p + "/oauth/revoke"},
        {"scopes_supported", scopes},
        {"token_endpoint", p + "/oauth/token"},
        {"token_endpoint_auth_methods_supported", nlohmann::json::array({"none"})},
    };
    return doc.dump();
}

// Names the public URL both as the resource and as its one authorization server, and lists
// auth::kMcpScope alone where the other document lists all of auth::kSupportedScopes.
std::string protected_resource_metadata_json(std::string_view public_url) {
    const std::string p(public_url);
    nlohmann::json doc = {
        {"authorization_servers", nlohmann::json::array({p})},
        {"bearer_methods_supported", nlohmann::json::array({"header"})},
        {"resource", p},
        {"scopes_supported", nlohmann::json::array({auth::kMcpScope})},
    };
    return doc.dump();
}

api::HandlerResult authorization_server_metadata(const api::AppState& state, http::Request&) {
    return http::json_response(http::Status::ok,
                               authorization_server_metadata_json(state.public_url));
}

api::HandlerResult protected_resource_metadata(const api::AppState& state, http::Request&) {
    return http::json_response(http::Status::ok,
                               protected_resource_metadata_json(state.public_url));
}

}  // namespace kuv::server::oauth
