#include "kuv/api/ops/boards.hpp"

#include <string>
#include <utility>

#include "kuv/api/ops/note_access.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/query.hpp"
#include "ops/blob_keys.hpp"
#include "ops/board_owner.hpp"
#include "ops/caller_write.hpp"

namespace kuv::api::ops {

BoardResponse to_board_response(const storage::Board& board) {
    return BoardResponse{board.id.to_string(), board.identity_id.to_string(), board.name,
                         board.position, platform::format_rfc3339(board.created_at)};
}

ApiResult<std::vector<BoardResponse>> list_boards(const AppState& state, const Caller& caller) {
    auto boards = state.pool.run(storage::fetch_regular_boards, caller.identity_id);
    if (!boards) return std::unexpected(boards.error());
    std::vector<BoardResponse> out;
    out.reserve(boards->size());
    for (const auto& b : *boards) out.push_back(to_board_response(b));
    return out;
}

ApiResult<BoardResponse> get_board(const AppState& state, const Caller& caller,
                                   const storage::Uuid& id) {
    return state.pool.run([&](storage::Connection& c) -> ApiResult<BoardResponse> {
        auto board = storage::fetch_board(c, id);
        if (!board) return std::unexpected(board.error());
        if (!*board) return std::unexpected(ApiError::not_found());
        if (auto r = require_board_access(c, id.to_string(), caller.identity); !r)
            return std::unexpected(r.error());
        return to_board_response(**board);
    });
}

ApiResult<BoardResponse> create_board(const AppState& state, const Caller& caller,
                                      CreateBoardBody body) {
    storage::Board board{platform::Uuid::new_v4(), caller.identity_id, std::move(body.name),
                         body.position.value_or(0), platform::now_utc()};
    auto written = write_as(state, caller, [&](storage::Connection& c) -> ApiResult<void> {
        if (auto r = storage::insert_board(c, board); !r) return std::unexpected(r.error());
        return {};
    });
    if (!written) return std::unexpected(written.error());
    publish_event(state, caller.identity, WsEvent::board_updated(board.id.to_string()));
    return to_board_response(board);
}

// Name, then position, in one transaction; no event is sent for a request that failed.
ApiResult<void> patch_board(const AppState& state, const Caller& caller, const storage::Uuid& id,
                            const PatchBoardBody& body) {
    auto done = write_as(state, caller, [&](storage::Connection& c) -> ApiResult<void> {
        if (auto r = require_board_owner(c, id.to_string(), caller, "not the board owner"); !r)
            return r;
        if (body.name) {
            if (auto r = storage::update_board_name(c, *body.name, id); !r)
                return std::unexpected(r.error());
        }
        if (body.position) {
            if (auto r = storage::update_board_position(c, *body.position, id); !r)
                return std::unexpected(r.error());
        }
        return {};
    });
    if (!done) return done;
    publish_event(state, caller.identity, WsEvent::board_updated(id.to_string()));
    return {};
}

// The schema's cascades take the board's notes, their shares and blocks, and the board's shares.
// The notes' blob keys are read in the deleting transaction, so they are exactly those of the
// notes that went, and their blobs are removed once it has committed, like a deleted note's: left
// behind, a blob could be taken by a new note of anyone who saw its key. No event is sent.
ApiResult<void> delete_board(const AppState& state, const Caller& caller, const storage::Uuid& id) {
    // The connection goes back to the pool before the blob work, which borrows its own.
    auto keys =
        write_as(state, caller, [&](storage::Connection& c) -> ApiResult<std::vector<std::string>> {
            if (auto r = require_board_owner(c, id.to_string(), caller, "not the board owner"); !r)
                return std::unexpected(r.error());
            auto named = storage::fetch_board_blob_keys(c, id);
            if (!named) return std::unexpected(named.error());
            if (auto r = storage::remove_board(c, id); !r) return std::unexpected(r.error());
            return std::move(*named);
        });
    if (!keys) return std::unexpected(keys.error());
    remove_unclaimed_blobs(state.pool, *state.blobs, std::move(*keys));
    return {};
}

// Every item is checked before any position is written, and all are written in one IMMEDIATE
// transaction, so a refused or failed item leaves every note as it was and no write slips in
// between a check and its update. Each note is found by its own id, whatever board the path names.
ApiResult<void> reorder_board(const AppState& state, const Caller& caller,
                              const std::vector<ReorderItem>& items) {
    if (items.empty()) return {};
    return write_as(state, caller, [&](storage::Connection& c) -> ApiResult<void> {
        for (const auto& item : items) {
            // A note that does not exist resolves to no permission and gets the same refusal.
            if (auto r =
                    require_note_permission(c, item.note_id.to_string(), caller.identity,
                                            PermissionLevel::Write, "write permission required");
                !r)
                return r;
        }
        for (const auto& item : items) {
            // Each update stamps its own time.
            if (auto r = storage::update_note_position(c, item.position, item.note_id); !r)
                return std::unexpected(r.error());
        }
        return {};
    });
}

}  // namespace kuv::api::ops
