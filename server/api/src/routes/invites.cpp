// The invite routes: list, create and revoke the caller's invite tokens.
#include "kuv/api/ops/invites.hpp"
#include "kuv/api/handler.hpp"
#include "kuv/api/records/identity.hpp"
#include "kuv/api/records/status_word.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

HandlerResult list_invites(const AppState& state, const Caller& caller, http::Request&) {
    return answer_json(ops::list_invites(state, caller));
}

HandlerResult create_invite(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<CreateInviteBody>(req);
    if (!body) return reject(body.error());
    // The label is all the client supplies; whose invite it is follows from the caller, not from
    // the body.
    return answer_json(ops::create_invite(state, caller, body->label));
}

HandlerResult revoke_invite(const AppState& state, const Caller& caller, http::Request& req) {
    // The token is taken as text and not parsed, so an unknown or odd one is left to the
    // operation, which also gets the caller.
    auto token = http::path_text(req, "token");
    if (!token) return reject(token.error());
    if (auto r = ops::revoke_invite(state, caller, *token); !r) return reject(r.error());
    // Reached only when the operation succeeded. Clients get a status word as JSON here, not an
    // empty 204.
    return json_reply(StatusWordResponse{"revoked"});
}

}  // namespace kuv::api
