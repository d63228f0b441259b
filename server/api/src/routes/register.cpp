// POST "/register": a new identity with its first device and board, by invite or with open
// registration. No bearer token.
#include "kuv/api/handler.hpp"
#include "kuv/api/ops/accounts.hpp"
#include "kuv/api/records/identity.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

HandlerResult register_account(const AppState& state, http::Request& req) {
    auto body = read_json_body<RegisterBody>(req);
    if (!body) return reject(body.error());
    return answer_json(ops::register_account(state, *body));
}

}  // namespace kuv::api
