#pragma once
// The two discovery documents, built from the public URL on every request (nothing cached):
// the authorization-server metadata (RFC 8414) and the protected-resource metadata (RFC 9728).
// Compact JSON with members in ascending name order. Public and read-only.
#include <string>
#include <string_view>

#include "kuv/api/handler.hpp"

namespace kuv::server::oauth {

std::string authorization_server_metadata_json(std::string_view public_url);
std::string protected_resource_metadata_json(std::string_view public_url);

api::HandlerResult authorization_server_metadata(const api::AppState& state, http::Request&);
api::HandlerResult protected_resource_metadata(const api::AppState& state, http::Request&);

}  // namespace kuv::server::oauth
