#pragma once
// The API router: Swagger UI and the OpenAPI document, "/health", the REST routes, "/ws", and the
// embedded web client for every other path. Start-up adds "/mcp" and the OAuth routes to it.
#include <memory>
#include <string_view>

#include "kuv/api/state.hpp"
#include "kuv/http/router.hpp"
#include "kuv/platform/embedded.hpp"

namespace kuv::api {

http::Router api_routes(std::shared_ptr<const AppState> state);

// The web client's file for a path no route names (its start page when nothing matches).
http::Response serve_spa(std::string_view path);

// 200 with the "content-type" and the bytes of a file compiled into the program, shared with every
// other answer of it.
http::Response embedded_answer(std::string_view content_type, const platform::EmbeddedFile& file);

// The content type for a file name, by its extension ("application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view name);

}  // namespace kuv::api
