// GET "/export": the caller's data as one JSON document (ops/export.hpp), written a note at a time
// as the client takes it, with the bytes json::write gives the whole document.
#include "kuv/api/ops/export.hpp"
#include "kuv/api/handler.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

HandlerResult export_data(const AppState& state, const Caller& caller, http::Request& req) {
    return answer_list(state, caller, req, [&](AnswerAdmission& admission) {
        return ops::open_export(state, caller, admission);
    });
}

}  // namespace kuv::api
