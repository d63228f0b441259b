// The device routes: list, delete and rename the caller's own devices.
#include "kuv/api/ops/devices.hpp"
#include "kuv/api/handler.hpp"
#include "kuv/api/records/identity.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

// Success and failure are both turned into a reply by answer_json, so there is no separate error
// branch here.
HandlerResult list_devices(const AppState& state, const Caller& caller, http::Request&) {
    return answer_json(ops::list_devices(state, caller));
}

HandlerResult delete_device(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(id.error());
    // The caller goes along with the id, because the path alone does not say whose device it is.
    return answer_empty(ops::delete_device(state, caller, *id), http::Status::no_content);
}

HandlerResult rename_device(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(id.error());
    auto body = read_json_body<RenameBody>(req);
    if (!body) return reject(body.error());
    // Answers 200 with an empty body, so a client that wants the new name back has to list its
    // devices.
    return answer_empty(ops::rename_device(state, caller, *id, body->name), http::Status::ok);
}

}  // namespace kuv::api
