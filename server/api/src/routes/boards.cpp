// The board routes: list the caller's regular boards, read one board, create, rename or move and
// delete a board, and set the positions of notes. The owner and the board's members may read a
// board; only the owner may change or delete it.
#include <string>
#include <utility>
#include <vector>

#include "kuv/api/handler.hpp"
#include "kuv/api/records/boards.hpp"
#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/query.hpp"
#include "routes/blob_keys.hpp"
#include "routes/handlers.hpp"
#include "routes/note_access.hpp"

namespace kuv::api {
namespace {

BoardResponse to_board_response(const storage::Board& board) {
    return BoardResponse{board.id.to_string(), board.identity_id.to_string(), board.name,
                         board.position, platform::format_rfc3339(board.created_at)};
}

}  // namespace

HandlerResult list_boards(const AppState& state, const Caller& caller, http::Request&) {
    auto boards = state.pool.run(storage::fetch_regular_boards, caller.identity_id);
    if (!boards) return reject(boards.error());
    std::vector<BoardResponse> out;
    out.reserve(boards->size());
    for (const auto& b : *boards) out.push_back(to_board_response(b));
    return json_reply(out);
}

HandlerResult get_board(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(id.error());
    auto board = state.pool.run(storage::fetch_board, *id);
    if (!board) return reject(board.error());
    if (!*board) return reject(ApiError::not_found());
    auto access = state.pool.run(storage::can_access_board, id->to_string(), caller.identity);
    if (!access) return reject(access.error());
    if (!*access) return reject(ApiError::forbidden("no access to this board"));
    return json_reply(to_board_response(**board));
}

HandlerResult create_board(const AppState& state, const Caller& caller, http::Request& req) {
    auto body = read_json_body<CreateBoardBody>(req);
    if (!body) return reject(body.error());
    storage::Board board{platform::Uuid::new_v4(), caller.identity_id, std::move(body->name),
                         body->position.value_or(0), platform::now_utc()};
    if (auto r = state.pool.run(storage::insert_board, board); !r) return reject(r.error());
    publish_event(state, caller.identity, WsEvent::board_updated(board.id.to_string()));
    return json_reply(to_board_response(board), http::Status::created);
}

// Name first, then position, as separate statements: a failed position update keeps the new
// name, and no event is sent for a request that failed.
HandlerResult patch_board(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(id.error());
    auto body = read_json_body<PatchBoardBody>(req);
    if (!body) return reject(body.error());
    auto owner = state.pool.run(storage::is_board_owner, id->to_string(), caller.identity);
    if (!owner) return reject(owner.error());
    if (!*owner) return reject(ApiError::forbidden("not the board owner"));
    if (body->name) {
        if (auto r = state.pool.run(storage::update_board_name, *body->name, *id); !r)
            return reject(r.error());
    }
    if (body->position) {
        if (auto r = state.pool.run(storage::update_board_position, *body->position, *id); !r)
            return reject(r.error());
    }
    publish_event(state, caller.identity, WsEvent::board_updated(id->to_string()));
    return http::empty_response(http::Status::ok);
}

// The schema's cascades take the board's notes, their shares and blocks, and the board's shares.
// The notes' blob keys are read in the deleting transaction, so they are exactly those of the
// notes that went, and their blobs are removed once it has committed, like a deleted note's: left
// behind, a blob could be taken by a new note of anyone who saw its key. No event is sent.
HandlerResult delete_board(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(id.error());
    auto owner = state.pool.run(storage::is_board_owner, id->to_string(), caller.identity);
    if (!owner) return reject(owner.error());
    if (!*owner) return reject(ApiError::forbidden("not the board owner"));

    std::vector<std::string> keys;
    {  // the connection goes back to the pool before the blob work, which borrows its own
        auto conn = state.pool.acquire();
        if (!conn) return reject(conn.error());
        auto tx = storage::Transaction::begin(**conn, /*immediate=*/true);
        if (!tx) return reject(tx.error());
        auto named = storage::fetch_board_blob_keys(**conn, *id);
        if (!named) return reject(named.error());
        if (auto r = storage::remove_board(**conn, *id); !r) return reject(r.error());
        if (auto r = tx->commit(); !r) return reject(r.error());
        keys = std::move(*named);
    }
    remove_unclaimed_blobs(state.pool, *state.blobs, std::move(keys));
    return http::empty_response(http::Status::no_content);
}

// Every item is checked before any position is written, and all are written in one IMMEDIATE
// transaction, so a refused or failed item leaves every note as it was and no write slips in
// between a check and its update. Each note is found by its own id, whatever board the path names.
HandlerResult reorder_board(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(id.error());
    auto items = read_json_body<std::vector<ReorderItem>>(req);
    if (!items) return reject(items.error());
    if (items->empty()) return http::empty_response(http::Status::ok);

    auto conn = state.pool.acquire();
    if (!conn) return reject(conn.error());
    auto tx = storage::Transaction::begin(**conn, /*immediate=*/true);
    if (!tx) return reject(tx.error());
    for (const auto& item : *items) {
        // A note that does not exist resolves to no permission and gets the same refusal.
        auto allowed =
            require_note_permission(**conn, item.note_id.to_string(), caller.identity,
                                    ops::PermissionLevel::Write, "write permission required");
        if (!allowed) return reject(allowed.error());
    }
    for (const auto& item : *items) {
        // Each update stamps its own time.
        if (auto r = storage::update_note_position(**conn, item.position, item.note_id); !r)
            return reject(r.error());
    }
    if (auto r = tx->commit(); !r) return reject(r.error());
    return http::empty_response(http::Status::ok);
}

}  // namespace kuv::api
