// The board sharing routes: members of a board, and the boards shared with the caller.
#include "kuv/api/ops/board_shares.hpp"
#include "kuv/api/handler.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {

HandlerResult get_boards_shared_with_me(const AppState& state, const Caller& caller,
                                        http::Request&) {
    auto boards = ops::get_boards_shared_with_me(state, caller);
    if (!boards) return reject(boards.error());
    return json_reply(*boards);
}

HandlerResult list_board_shares(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(id.error());
    auto shares = ops::list_board_shares(state, caller, *id);
    if (!shares) return reject(shares.error());
    return json_reply(*shares);
}

HandlerResult share_board(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(id.error());
    auto body = read_json_body<ShareBoardBody>(req);
    if (!body) return reject(body.error());
    auto shared = ops::share_board(state, caller, *id, *body);
    if (!shared) return reject(shared.error());
    return json_reply(*shared);
}

// The member is the path text as written, never parsed: it must match the stored text.
HandlerResult revoke_board_share(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(id.error());
    auto identity = http::path_text(req, "identity_id");
    if (!identity) return reject(identity.error());
    auto revoked = ops::revoke_board_share(state, caller, *id, *identity);
    if (!revoked) return reject(revoked.error());
    return json_reply(*revoked);
}

}  // namespace kuv::api
