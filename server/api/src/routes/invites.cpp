// The invite routes: list, create and revoke the caller's invite tokens.
#include "kuv/api/handler.hpp"
#include "kuv/api/ops/invites.hpp"
#include "kuv/api/records/identity.hpp"
#include "kuv/api/records/status_word.hpp"
#include "routes/op_reply.hpp"
#include "routes/route_groups.hpp"

namespace kuv::api {

HandlerResult list_invites(const AppState& state, const Caller& caller, http::Request&) {
    return reply(ops::list_invites(state, caller));
}

HandlerResult create_invite(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<CreateInviteBody>(req);
    if (!body) return reject(body.error());
    return reply(ops::create_invite(state, caller, body->label));
}

HandlerResult revoke_invite(const AppState& state, const Caller& caller, http::Request& req) {
    auto token = http::path_text(req, "token");
    if (!token) return reject(token.error());
    if (auto r = ops::revoke_invite(state, caller, *token); !r) return reject(r.error());
    return json_reply(StatusWordResponse{"revoked"});
}

void add_invites_routes(http::Router& router, const std::shared_ptr<const AppState>& state) {
    router.get("/invites", bearer(state, list_invites));
    router.post("/invites", bearer(state, create_invite));
    router.del("/invites/:token", bearer(state, revoke_invite));
}

}  // namespace kuv::api
