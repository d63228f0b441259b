/*
 * Creates, reads, renames, orders and removes boards, with the column mapping shared through
 * kBoardRow. Lookup by id hides the boards held by KUV_REMOVAL_OWNER, and the list for an identity
 * takes only those of the regular kind.
 */
#include "kuv/storage/db/boards.hpp"

#include "block_trees.hpp"
#include "board_row.hpp"
#include "done.hpp"
#include "removal_owner.hpp"

namespace kuv::storage {

Result<Board> board_from_row(const Row& row) {
    return detail::kBoardRow.read(row);
}

// kBoardRow has no board_kind, so a board inserted here gets whatever default the table gives that
// column.
Result<void> insert_board(Connection& conn, const Board& b) {
    using detail::kBoardRow;
    static const std::string sql =
        "INSERT INTO boards (" + kBoardRow.list() + ") VALUES (" + kBoardRow.marks() + ")";
    return detail::done(kBoardRow.insert(conn, sql, b));
}

Result<std::optional<Board>> fetch_board(Connection& conn, const Uuid& id) {
    static const std::string sql =
        "SELECT " + detail::kBoardRow.list() +
        " FROM boards WHERE id = ? AND identity_id <> " KUV_REMOVAL_OWNER;
    return fetch_optional(conn, sql, board_from_row, id);
}

Result<std::vector<Board>> fetch_regular_boards(Connection& conn, const Uuid& identity_id) {
    static const std::string sql =
        "SELECT " + detail::kBoardRow.list() +
        " FROM boards WHERE identity_id = ? AND board_kind = 'regular' ORDER BY position ASC";
    return fetch_all(conn, sql, board_from_row, identity_id);
}

// The blocks go first, deepest generation first, because leaving them to the cascade would nest
// one level per generation and fail on a deep outline. The block removal joins the transaction
// opened here, so blocks and board are removed together or not at all.
Result<void> remove_board(Connection& conn, const Uuid& id) {
    auto tx = Transaction::begin_or_join(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = detail::remove_block_trees(
            conn, KUV_BLOCK_TREES_OF_NOTES("SELECT id FROM notes WHERE board_id = ?"), id);
        !r)
        return r;
    if (auto r = execute(conn, "DELETE FROM boards WHERE id = ?", id); !r)
        return std::unexpected(r.error());
    return tx->commit();
}

Result<void> update_board_name(Connection& conn, std::string_view name, const Uuid& id) {
    return detail::done(execute(conn, "UPDATE boards SET name = ? WHERE id = ?", name, id));
}

Result<void> update_board_position(Connection& conn, std::int32_t position, const Uuid& id) {
    return detail::done(execute(conn, "UPDATE boards SET position = ? WHERE id = ?", position, id));
}

}  // namespace kuv::storage
