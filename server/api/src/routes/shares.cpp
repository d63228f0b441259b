// The note sharing routes: shares of a note and the wrapped data keys that go with them.
#include "kuv/api/ops/shares.hpp"
#include "kuv/api/handler.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

// The note id is read as text: the operation tells a malformed id apart ("invalid note id").
HandlerResult share_note(const AppState& state, const Caller& caller, http::Request& req) {
    // Each step ends the request on failure, so the operation runs only once the id and the body
    // have both been read. A request with a bad id and a bad body is answered for the id.
    auto id = http::path_text(req, "id");
    if (!id) return reject(id.error());
    auto body = read_json_body<ShareBody>(req);
    if (!body) return reject(body.error());
    // The operation returns no value, only success or an error, so success is told by the status
    // alone: 201 with an empty body.
    if (auto r = ops::share_note(state, caller, *id, *body); !r) return reject(r.error());
    return http::empty_response(http::Status::created);
}

// A GET with no body to read: the id goes on as text, as in share_note, and what the operation
// returns is written out as the JSON answer.
HandlerResult list_shares(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_text(req, "id");
    if (!id) return reject(id.error());
    auto shares = ops::list_shares(state, caller, *id);
    if (!shares) return reject(shares.error());
    return json_reply(*shares);
}

// Needs two path names, "id" for the note and "identity_id" for the other party. The route's path
// must declare both under exactly these names, since they are looked up by name.
HandlerResult delete_share(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_text(req, "id");
    if (!id) return reject(id.error());
    auto identity = http::path_text(req, "identity_id");
    if (!identity) return reject(identity.error());
    if (auto r = ops::delete_share(state, caller, *id, *identity); !r) return reject(r.error());
    return http::empty_response(http::Status::no_content);
}

// The request is left unnamed because nothing in it matters: the answer depends only on the caller
// and the state.
HandlerResult get_shared_with_me(const AppState& state, const Caller& caller, http::Request&) {
    auto notes = ops::get_shared_with_me(state, caller);
    if (!notes) return reject(notes.error());
    return json_reply(*notes);
}

// No identity is read from the request: whose key is returned follows from the caller alone, so a
// client cannot name someone else here.
HandlerResult get_my_dek(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_text(req, "id");
    if (!id) return reject(id.error());
    auto key = ops::get_my_dek(state, caller, *id);
    if (!key) return reject(key.error());
    return json_reply(*key);
}

// Like get_my_dek, this names no identity, so only the caller, the note id and the body reach the
// operation.
HandlerResult put_dek(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_text(req, "id");
    if (!id) return reject(id.error());
    auto body = read_json_body<PutDekBody>(req);
    if (!body) return reject(body.error());
    if (auto r = ops::put_dek(state, caller, *id, *body); !r) return reject(r.error());
    return http::empty_response(http::Status::no_content);
}

// Takes the same body type as put_dek, but the identity comes from the path, so a change to
// PutDekBody affects both routes.
HandlerResult put_dek_for_identity(const AppState& state, const Caller& caller,
                                   http::Request& req) {
    auto id = http::path_text(req, "id");
    if (!id) return reject(id.error());
    auto identity = http::path_text(req, "identity_id");
    if (!identity) return reject(identity.error());
    auto body = read_json_body<PutDekBody>(req);
    if (!body) return reject(body.error());
    if (auto r = ops::put_dek_for_identity(state, caller, *id, *identity, *body); !r)
        return reject(r.error());
    return http::empty_response(http::Status::no_content);
}

}  // namespace kuv::api
