// The "/auth" routes: a further device of the caller's identity with keys the client chose, and
// the identity registration stub, which stores nothing.
#include "kuv/api/handler.hpp"
#include "kuv/api/ops/accounts.hpp"
#include "kuv/api/records/identity.hpp"
#include "routes/op_reply.hpp"
#include "routes/route_groups.hpp"

namespace kuv::api {

HandlerResult register_device(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<RegisterDeviceBody>(req);
    if (!body) return reject(body.error());
    return reply(ops::register_device(state, caller, *body), http::Status::created);
}

HandlerResult register_identity(const AppState&, http::Request& req) {
    auto body = read_json_body<RegisterIdentityBody>(req);
    if (!body) return reject(body.error());
    return http::empty_response(http::Status::created);
}

void add_auth_routes(http::Router& router, const std::shared_ptr<const AppState>& state) {
    router.post("/auth/device", bearer(state, register_device));
    router.post("/auth/register", public_route(state, register_identity));
}

}  // namespace kuv::api
