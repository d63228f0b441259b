#pragma once
// Each route group adds its routes to the router; `api_routes` calls them in table order.
#include <memory>

#include "kuv/api/state.hpp"
#include "kuv/http/router.hpp"

namespace kuv::api {

void add_swagger_routes(http::Router& router);
void add_health_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_ws_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_notes_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_pages_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_journal_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_boards_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_export_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_register_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_auth_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_link_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_identity_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_invites_routes(http::Router& router, const std::shared_ptr<const AppState>& state);
void add_devices_routes(http::Router& router, const std::shared_ptr<const AppState>& state);

}  // namespace kuv::api
