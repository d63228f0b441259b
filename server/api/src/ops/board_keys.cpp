/*
 * Reads, stores and removes the encrypted BEK that a board keeps for one identity, as bytes in
 * storage and as hex in requests and answers. The board's owner has no stored entry: asking for
 * one or storing one for the owner is refused. Storing and removing are open to the owner alone
 * and go through write_as, while a member's read runs directly on the pool.
 */
#include "kuv/api/ops/board_keys.hpp"

#include "kuv/api/ops/identity.hpp"

#include <string>

#include "kuv/platform/encoding.hpp"
#include "kuv/storage/db/board_keys.hpp"
#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/identity.hpp"
#include "ops/board_owner.hpp"
#include "ops/caller_write.hpp"

namespace kuv::api::ops {
using storage::Connection;

ApiResult<GetBekResponse> get_bek(const AppState& state, const Caller& caller,
                                  const platform::Uuid& board_id) {
    std::string board_text = board_id.to_string();
    return state.pool.run([&](Connection& conn) -> ApiResult<GetBekResponse> {
        auto board = storage::fetch_board(conn, board_id);
        if (!board) return std::unexpected(board.error());
        if (!*board) return std::unexpected(ApiError::not_found());
        std::string owner = (*board)->identity_id.to_string();
        // The order fixes the answers: an unknown board is NotFound, the owner gets BadRequest, a
        // non-member Forbidden, and a member without a stored key NotFound again.
        if (owner == caller.identity)
            return std::unexpected(ApiError::bad_request("owner derives BEK locally"));
        // Checked before the key is fetched, so a key row left behind for someone who has lost
        // access is not handed out.
        auto member = storage::can_access_board(conn, board_text, caller.identity);
        if (!member) return std::unexpected(member.error());
        if (!*member) return std::unexpected(ApiError::forbidden("not a board member"));
        auto key = storage::fetch_board_key(conn, board_text, caller.identity);
        if (!key) return std::unexpected(key.error());
        if (!*key) return std::unexpected(ApiError::not_found());
        auto found = storage::fetch_identity(conn, owner);
        if (!found) return std::unexpected(found.error());
        // A missing identity record for the owner does not fail the request; the key is returned
        // and the public key is left empty.
        return GetBekResponse{platform::hex_encode(**key),
                              *found ? public_key_hex(**found) : std::nullopt};
    });
}

ApiResult<void> put_bek(const AppState& state, const Caller& caller, const platform::Uuid& board_id,
                        std::string_view identity_id, const PutBekBody& body) {
    std::string board = board_id.to_string();
    return write_as(state, caller, [&](Connection& conn) -> ApiResult<void> {
        if (auto r = require_board_owner(conn, board, caller,
                                         "only the board owner can distribute keys");
            !r)
            return std::unexpected(r.error());
        // The caller has just been shown to be the owner, so this comparison asks whether the key
        // is meant for the owner.
        if (identity_id == caller.identity)
            return std::unexpected(ApiError::bad_request("owner derives BEK locally, not stored"));
        auto key = platform::hex_decode(body.encrypted_bek);
        if (!key) return std::unexpected(ApiError::bad_request("encrypted_bek must be hex"));
        // An upsert: sending a key again for the same identity replaces the earlier one.
        if (auto r = storage::upsert_board_key(conn, board, identity_id, *key); !r)
            return std::unexpected(r.error());
        return {};
    });
}

ApiResult<void> revoke_bek(const AppState& state, const Caller& caller,
                           const platform::Uuid& board_id, std::string_view identity_id) {
    std::string board = board_id.to_string();
    return write_as(state, caller, [&](Connection& conn) -> ApiResult<void> {
        if (auto r =
                require_board_owner(conn, board, caller, "only the board owner can revoke keys");
            !r)
            return std::unexpected(r.error());
        // Takes away only the stored key, not the membership: an identity that still has access
        // then gets NotFound from get_bek instead of Forbidden.
        if (auto r = storage::remove_board_key(conn, board, identity_id); !r)
            return std::unexpected(r.error());
        return {};
    });
}

}  // namespace kuv::api::ops
