// The identity routes: the caller's own profile, friendly name, public key, the server's secret
// (for the local identity only), deletion, recent contacts and the lookup by friendly name.
#include "kuv/api/ops/identity.hpp"
#include "kuv/api/handler.hpp"
#include "kuv/api/records/identity.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

// No id is read from the request, so a caller can see only its own profile here.
HandlerResult get_me(const AppState& state, const Caller& caller, http::Request&) {
    return answer_json(ops::get_me(state, caller));
}

HandlerResult update_me(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<UpdateNameBody>(req);
    if (!body) return reject(body.error());
    // Only the friendly name is taken from the body, so no other part of the profile can be
    // changed through this route.
    return answer_json(ops::update_me(state, caller, body->friendly_name));
}

HandlerResult set_pubkey(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<RegisterPubkeyBody>(req);
    if (!body) return reject(body.error());
    // Only the shape of the body has been checked by now; whether the key itself is acceptable is
    // for the operation to say.
    return answer_empty(ops::set_pubkey(state, caller, body->public_key_x25519),
                        http::Status::no_content);
}

// The limit to the local identity is not tested here. The handler hands over the caller and relays
// the operation's answer, so a change to that rule belongs in ops::get_privkey.
HandlerResult get_privkey(const AppState& state, const Caller& caller, http::Request&) {
    return answer_json(ops::get_privkey(state, caller));
}

// The identity to delete is the caller itself: neither path nor body is read, so a request cannot
// name another one.
HandlerResult delete_identity(const AppState& state, const Caller& caller, http::Request&) {
    return answer_empty(ops::delete_identity(state, caller), http::Status::no_content);
}

HandlerResult get_recent_contacts(const AppState& state, const Caller& caller, http::Request&) {
    return answer_json(ops::recent_contacts(state, caller));
}

// A caller is required to get here but is left unnamed and unused, so the answer does not depend
// on who asks.
HandlerResult lookup_by_name(const AppState& state, const Caller&, http::Request& req) {
    auto name = http::path_text(req, "name");
    if (!name) return reject(name.error());
    return answer_json(ops::lookup_by_name(state, *name));
}

}  // namespace kuv::api
