// The "/auth" routes: a further device of the caller's identity with keys the client chose, and
// the identity registration stub, which stores nothing.
#include "kuv/api/handler.hpp"
#include "kuv/api/ops/accounts.hpp"
#include "kuv/api/records/identity.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

HandlerResult register_device(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<RegisterDeviceBody>(req);
    if (!body) return reject(body.error());
    return answer_json(ops::register_device(state, caller, *body), http::Status::created);
}

HandlerResult register_identity(const AppState&, http::Request& req) {
    auto body = read_json_body<RegisterIdentityBody>(req);
    if (!body) return reject(body.error());
    return http::empty_response(http::Status::created);
}

}  // namespace kuv::api
