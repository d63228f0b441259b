#include "kuv/api/records/health.hpp"
#include "kuv/api/handler.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

// Reads no database: the version is the one start-up found after migrating.
HandlerResult health(const AppState& state, http::Request&) {
    return json_reply(HealthResponse{"ok", state.schema_version});
}

}  // namespace kuv::api
