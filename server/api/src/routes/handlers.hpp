/*
 * Declares the functions that requests are dispatched to, and their parameters show what a route
 * needs. A `const Caller&` marks a route that runs for a known caller, an optional one a route
 * that also runs without, and no caller at all a route open to anyone who can reach it. Most hand
 * back a HandlerResult, either a reply or a refusal. Those that take the state by shared pointer
 * return something that is used after the call, so it can keep the state alive.
 */
#pragma once
// The handlers of every route group, as the route table names them; each is defined in its
// group's file under `routes/`.
#include <memory>

#include "kuv/api/handler.hpp"

namespace kuv::api {

// ---- Swagger UI and the OpenAPI document ----
http::Handler swagger_ui_files(const std::shared_ptr<const AppState>& state);
// Builds a handler instead of answering a request, which is why no request is passed in.
http::Handler openapi_document(const std::shared_ptr<const AppState>& state);

// ---- health ----
HandlerResult health(const AppState& state, http::Request& req);

// ---- notes ----
HandlerResult list_notes(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult create_note(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult list_note_titles(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult list_legacy_text_notes(const AppState& state, const Caller& caller,
                                     http::Request& req);
HandlerResult get_note(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult delete_note(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult patch_note(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult patch_schema_version(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult patch_title(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult get_blob(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult put_blob(const AppState& state, const Caller& caller, http::Request& req);

// ---- pages ----
HandlerResult create_page(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult reconcile_title(const AppState& state, const Caller& caller, http::Request& req);

// ---- journal ----
HandlerResult list_journal(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult open_journal(const AppState& state, const Caller& caller, http::Request& req);

// ---- boards ----
HandlerResult list_boards(const AppState& state, const Caller& caller, http::Request& req);
// The server picks the id and the creation time, and a body without a position puts the board at
// 0. The event goes out only after the insert has succeeded.
HandlerResult create_board(const AppState& state, const Caller& caller, http::Request& req);
// Existence is checked before access: an unknown id is answered as not found, a board the caller
// may not read as forbidden.
HandlerResult get_board(const AppState& state, const Caller& caller, http::Request& req);
// Both fields are optional. A body with neither still goes through the ownership check, sends the
// event and answers 200.
HandlerResult patch_board(const AppState& state, const Caller& caller, http::Request& req);
// The commit comes before the blob removal, so a failure up to that point leaves rows and blobs
// alike in place.
HandlerResult delete_board(const AppState& state, const Caller& caller, http::Request& req);
// An empty list answers 200 without borrowing a connection. With items for notes A and B where B
// is refused, A keeps its old position too, since the checks run through the whole list first.
HandlerResult reorder_board(const AppState& state, const Caller& caller, http::Request& req);

// ---- note shares and note data keys ----
HandlerResult get_shared_with_me(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult list_shares(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult share_note(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult delete_share(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult get_my_dek(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult put_dek(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult put_dek_for_identity(const AppState& state, const Caller& caller, http::Request& req);

// ---- board shares ----
HandlerResult get_boards_shared_with_me(const AppState& state, const Caller& caller,
                                        http::Request& req);
HandlerResult list_board_shares(const AppState& state, const Caller& caller, http::Request& req);
// The board comes from the path and the new member's details from the body; the id is checked
// first, so a request with both wrong is refused for its id.
HandlerResult share_board(const AppState& state, const Caller& caller, http::Request& req);
// Replies with the operation's result as JSON, unlike revoke_bek, which answers 204 with no body.
HandlerResult revoke_board_share(const AppState& state, const Caller& caller, http::Request& req);

// ---- board keys ----
HandlerResult get_bek(const AppState& state, const Caller& caller, http::Request& req);
// Checks run in order: board id, identity, body. The first failure is the one reported, and
// nothing is stored before all three have passed.
HandlerResult put_bek(const AppState& state, const Caller& caller, http::Request& req);
// Calls the key operation alone; ending the member's share is a separate request, handled by
// revoke_board_share.
HandlerResult revoke_bek(const AppState& state, const Caller& caller, http::Request& req);

// ---- export ----
HandlerResult export_data(const AppState& state, const Caller& caller, http::Request& req);

// ---- registration and "/auth" ----
HandlerResult register_account(const AppState& state, http::Request& req);
HandlerResult register_identity(const AppState& state, http::Request& req);
// Needs a caller, unlike the two registrations above, so the client must already be identified
// when it adds a device.
HandlerResult register_device(const AppState& state, const Caller& caller, http::Request& req);

// ---- invites ----
HandlerResult list_invites(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult create_invite(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult revoke_invite(const AppState& state, const Caller& caller, http::Request& req);

// ---- device linking ----
HandlerResult init_link(const AppState& state, const std::optional<Caller>& caller,
                        http::Request& req);
// Uses the client's address as well as the code, while get_link and link_status go by the token
// alone.
HandlerResult link_by_code(const AppState& state, http::Request& req);
HandlerResult get_link(const AppState& state, http::Request& req);
// The one linking step that cannot run without a caller. The token and the device name both come
// from the body, not from the path.
HandlerResult confirm_link(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult link_status(const AppState& state, http::Request& req);

// ---- identity ----
HandlerResult get_me(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult update_me(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult delete_identity(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult set_pubkey(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult get_privkey(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult get_recent_contacts(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult lookup_by_name(const AppState& state, const Caller& caller, http::Request& req);

// ---- devices ----
HandlerResult list_devices(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult delete_device(const AppState& state, const Caller& caller, http::Request& req);
HandlerResult rename_device(const AppState& state, const Caller& caller, http::Request& req);

// ---- change events ----
http::WsUpgrade open_event_socket(const std::shared_ptr<const AppState>& state, http::Request& req);

}  // namespace kuv::api
