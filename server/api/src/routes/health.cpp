#include "kuv/api/records/health.hpp"
#include "kuv/api/handler.hpp"
#include "routes/route_groups.hpp"

namespace kuv::api {

// Reads no database: the version is the one start-up found after migrating.
HandlerResult health(const AppState& state, http::Request&) {
    return json_reply(HealthResponse{"ok", state.schema_version});
}

void add_health_routes(http::Router& router, const std::shared_ptr<const AppState>& state) {
    router.get("/health", public_route(state, health), http::Blocking::never);
}

}  // namespace kuv::api
