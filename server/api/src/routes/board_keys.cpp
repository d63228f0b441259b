// The board key routes: members' wrapped board keys, stored by the owner and read by members.
#include "kuv/api/ops/board_keys.hpp"
#include "kuv/api/handler.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

// A malformed board id is refused before the operation runs. Whether the caller holds a key on
// this board is not looked at here: any refusal comes back as the error of ops::get_bek.
HandlerResult get_bek(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(id.error());
    auto key = ops::get_bek(state, caller, *id);
    if (!key) return reject(key.error());
    return json_reply(*key);
}

// The identity in the path says whose wrapped key is written, so it can differ from the caller. It
// is passed on as text, while the board id must parse as a UUID.
HandlerResult put_bek(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(id.error());
    auto identity = http::path_text(req, "identity_id");
    if (!identity) return reject(identity.error());
    auto body = read_json_body<PutBekBody>(req);
    if (!body) return reject(body.error());
    if (auto r = ops::put_bek(state, caller, *id, *identity, *body); !r) return reject(r.error());
    return http::empty_response(http::Status::no_content);
}

HandlerResult revoke_bek(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(id.error());
    auto identity = http::path_text(req, "identity_id");
    if (!identity) return reject(identity.error());
    // Caller and target identity both go in, since this handler compares neither with the board's
    // owner; it relays the operation's refusal.
    if (auto r = ops::revoke_bek(state, caller, *id, *identity); !r) return reject(r.error());
    return http::empty_response(http::Status::no_content);
}

}  // namespace kuv::api
