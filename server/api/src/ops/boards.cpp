#include "kuv/api/ops/boards.hpp"

#include <string>
#include <utility>

#include "kuv/api/ops/note_access.hpp"
#include "kuv/api/ops/removals.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/db/removals.hpp"
#include "kuv/storage/query.hpp"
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

// The seal makes the deletion final for every reader at once, in one short transaction: its
// board shares and the shares of its notes go with it, and no rule of access reaches the rest.
// Its board keys stay, as after any board's deletion, and read nothing once the board is not
// found; the grants of its blocks go with their blocks. What the board holds is then removed in
// steps that others' requests go between (kuv/storage/db/removals.hpp). No event is sent.
ApiResult<void> delete_board(const AppState& state, const Caller& caller, const storage::Uuid& id) {
    auto sealed = write_as(state, caller, [&](storage::Connection& c) -> ApiResult<void> {
        if (auto r = require_board_owner(c, id.to_string(), caller, "not the board owner"); !r)
            return r;
        if (auto r = storage::seal_board(c, id.to_string()); !r) return std::unexpected(r.error());
        return {};
    });
    if (!sealed) return sealed;
    finish_removals_later(state, "board:" + id.to_string(), {id.to_string()});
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
