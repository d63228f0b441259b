// GET "/export": the caller's data as one JSON document (ops/export.hpp).
#include "kuv/api/ops/export.hpp"
#include "kuv/api/handler.hpp"
#include "routes/route_groups.hpp"

namespace kuv::api {

HandlerResult export_data(const AppState& state, const Caller& caller, http::Request&) {
    return answer_json(ops::export_data(state, caller));
}

void add_export_routes(http::Router& router, const std::shared_ptr<const AppState>& state) {
    router.get("/export", bearer(state, export_data));
}

}  // namespace kuv::api
