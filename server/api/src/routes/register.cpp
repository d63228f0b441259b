// POST "/register": a new identity with its first device and board, by invite or with open
// registration. No bearer token.
#include "kuv/api/handler.hpp"
#include "kuv/api/ops/accounts.hpp"
#include "kuv/api/records/identity.hpp"
#include "routes/op_reply.hpp"
#include "routes/route_groups.hpp"

namespace kuv::api {

HandlerResult register_account(const AppState& state, http::Request& req) {
    auto body = read_json_body<RegisterBody>(req);
    if (!body) return reject(body.error());
    return reply(ops::register_account(state, *body));
}

void add_register_routes(http::Router& router, const std::shared_ptr<const AppState>& state) {
    router.post("/register", public_route(state, register_account));
}

}  // namespace kuv::api
