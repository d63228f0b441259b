#include "kuv/storage/db/boards.hpp"

#include "block_trees.hpp"
#include "done.hpp"

namespace kuv::storage {

Result<Board> board_from_row(const Row& row) {
    RowReader r(row);
    Board b{r.uuid("id"), r.uuid("identity_id"), r.text("name"), r.i32("position"),
            r.time("created_at")};
    return r.finish(std::move(b));
}

Result<void> insert_board(Connection& conn, const Board& b) {
    return detail::done(execute(
        conn,
        "INSERT INTO boards (id, identity_id, name, position, created_at) VALUES (?, ?, ?, ?, ?)",
        b.id, b.identity_id, b.name, b.position, b.created_at));
}

Result<std::optional<Board>> fetch_board(Connection& conn, const Uuid& id) {
    return fetch_optional(
        conn, "SELECT id, identity_id, name, position, created_at FROM boards WHERE id = ?",
        board_from_row, id);
}

Result<std::vector<Board>> fetch_regular_boards(Connection& conn, const Uuid& identity_id) {
    return fetch_all(conn,
                     "SELECT id, identity_id, name, position, created_at FROM boards "
                     "WHERE identity_id = ? AND board_kind = 'regular' ORDER BY position ASC",
                     board_from_row, identity_id);
}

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
