// GET "/export": the caller's data as one JSON document (ops/export.hpp).
#include "kuv/api/ops/export.hpp"
#include "kuv/api/handler.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

HandlerResult export_data(const AppState& state, const Caller& caller, http::Request&) {
    return answer_json(ops::export_data(state, caller));
}

}  // namespace kuv::api
