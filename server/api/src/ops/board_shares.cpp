/*
 * Lets a board's owner share it with other identities, list those shares and revoke them, and lets
 * a caller list the boards shared with them. The three owner operations begin with the owner test,
 * on the same connection as their later queries, so a refusal comes before any share is read or
 * changed. Sharing and revoking go through `write_as`, which puts the test and the change in one
 * transaction; the two listings take a plain pooled connection.
 */
#include "kuv/api/ops/board_shares.hpp"

#include <string>

#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/query.hpp"
#include "ops/board_owner.hpp"
#include "ops/caller_write.hpp"
#include "ops/share_target.hpp"

namespace kuv::api::ops {
namespace {

using storage::Connection;

constexpr const char* kNotBoardOwner = "not the board owner";

}  // namespace

ApiResult<ShareBoardResponse> share_board(const AppState& state, const Caller& caller,
                                          const platform::Uuid& board_id,
                                          const ShareBoardBody& body) {
    std::string board = board_id.to_string();
    return write_as(state, caller, [&](Connection& conn) -> ApiResult<ShareBoardResponse> {
        if (auto r = require_board_owner(conn, board, caller, kNotBoardOwner); !r)
            return std::unexpected(r.error());
        // Resolved only after the owner test, so a caller who does not own the board cannot learn
        // from the answer whether a target exists.
        auto recipient = resolve_share_target(conn, body.target);
        if (!recipient) return std::unexpected(recipient.error());
        // The lookup has two layers: an error means it failed, while an empty value means the
        // target matched nobody.
        if (!*recipient) return std::unexpected(ApiError::not_found());
        // The resolved identity is compared, not the target as given, so callers who name
        // themselves in another form are refused too.
        if (**recipient == caller.identity)
            return std::unexpected(ApiError::bad_request("cannot share with yourself"));
        if (auto r = storage::insert_board_share(conn, board, caller.identity, **recipient); !r)
            return std::unexpected(r.error());
        // The identity is moved out only here, after the insert has used it.
        return ShareBoardResponse{std::move(**recipient), "shared"};
    });
}

ApiResult<std::vector<BoardShareResponse>> list_board_shares(const AppState& state,
                                                             const Caller& caller,
                                                             const platform::Uuid& board_id) {
    std::string board = board_id.to_string();
    return state.pool.run([&](Connection& conn) -> ApiResult<std::vector<BoardShareResponse>> {
        if (auto r = require_board_owner(conn, board, caller, kNotBoardOwner); !r)
            return std::unexpected(r.error());
        auto rows = storage::fetch_board_shares(conn, board);
        if (!rows) return std::unexpected(rows.error());
        std::vector<BoardShareResponse> out;
        out.reserve(rows->size());
        // The rows are local to this call, so their strings can be moved out. A board without
        // shares gives an empty list, not an error.
        for (auto& s : *rows)
            out.push_back(BoardShareResponse{std::move(s.shared_with_id),
                                             std::move(s.shared_with_name),
                                             std::move(s.created_at)});
        return out;
    });
}

ApiResult<StatusWordResponse> revoke_board_share(const AppState& state, const Caller& caller,
                                                 const platform::Uuid& board_id,
                                                 std::string_view identity_id) {
    std::string board = board_id.to_string();
    // One transaction: a former member never keeps note shares on the board because the second
    // delete failed, and no share slips in between the two.
    return write_as(state, caller, [&](Connection& conn) -> ApiResult<StatusWordResponse> {
        if (auto r = require_board_owner(conn, board, caller, kNotBoardOwner); !r)
            return std::unexpected(r.error());
        auto removed = storage::remove_board_share(conn, board, identity_id);
        if (!removed) return std::unexpected(removed.error());
        // With no board share to remove, the operation ends here: the transaction rolls back and
        // the note shares are not touched.
        if (*removed == 0) return std::unexpected(ApiError::not_found());
        if (auto r = storage::remove_board_note_shares(conn, identity_id, board); !r)
            return std::unexpected(r.error());
        return StatusWordResponse{"revoked"};
    });
}

ApiResult<std::vector<SharedBoardResponse>> get_boards_shared_with_me(const AppState& state,
                                                                      const Caller& caller) {
    // No owner test here: the query is keyed by the caller's own identity.
    auto rows = state.pool.run(
        [&](Connection& conn) { return storage::fetch_boards_shared_with(conn, caller.identity); });
    if (!rows) return std::unexpected(rows.error());
    std::vector<SharedBoardResponse> out;
    out.reserve(rows->size());
    for (auto& s : *rows)
        out.push_back(SharedBoardResponse{std::move(s.board_id), std::move(s.board_name),
                                          std::move(s.owner_identity_id),
                                          std::move(s.owner_friendly_name)});
    return out;
}

}  // namespace kuv::api::ops
