/*
 * Declares the functions through which `api_routes` fills a single router before it sets the
 * fallback. The order of the declarations here has no effect; the order of the calls in
 * `api_routes` does the registering, and a new group needs both a declaration and a call.
 */
#pragma once
// Each route group adds its routes to the router; `api_routes` calls them in table order.
#include <memory>

#include "kuv/api/state.hpp"
#include "kuv/http/router.hpp"

namespace kuv::api {

// This group takes no state, unlike the others.
void add_swagger_routes(http::Router& router);
void add_health_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
// Declared near the top, but called last, just before the fallback is set.
void add_ws_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_notes_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_pages_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_journal_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_boards_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_export_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_blocks_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_tags_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_suggestions_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_embeddings_routes(http::Router& router, const std::shared_ptr<const AppState>& state);

}  // namespace kuv::api
