// The page routes: create a page, reconcile a title's page links (ops/pages.hpp).
#include "kuv/api/ops/pages.hpp"
#include "kuv/api/handler.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

HandlerResult create_page(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<CreatePageBody>(req);
    if (!body) return reject(body.error());
    return answer_json(ops::create_page(state, caller, *body), http::Status::created);
}

HandlerResult reconcile_title(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<ReconcileTitleBody>(req);
    if (!body) return reject(body.error());
    return answer_json(ops::reconcile_title(state, caller, *body));
}

}  // namespace kuv::api
