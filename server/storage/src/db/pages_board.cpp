#include "kuv/storage/db/pages_board.hpp"

#include "kuv/platform/time.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::storage {
namespace {

// The select and the insert share one write lock: without it two first calls could each find
// nothing and each insert a board, and nothing in the schema would stop them.
Result<Board> find_or_create(Connection& conn, const Uuid& identity_id, std::string_view select_sql,
                             std::string_view insert_sql, std::string_view name,
                             std::int32_t position) {
    auto tx = Transaction::begin_or_join(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(tx.error());
    auto found = fetch_optional(conn, select_sql, board_from_row, identity_id);
    if (!found) return std::unexpected(found.error());
    Board board;
    if (*found) {
        board = std::move(**found);
    } else {
        board =
            Board{Uuid::new_v4(), identity_id, std::string(name), position, platform::now_utc()};
        auto ins = execute(conn, insert_sql, board.id, board.identity_id, board.name,
                           board.position, board.created_at);
        if (!ins) return std::unexpected(ins.error());
    }
    if (auto c = tx->commit(); !c) return std::unexpected(c.error());
    return board;
}

}  // namespace

Result<Board> find_or_create_pages_board(Connection& conn, const Uuid& identity_id) {
    return find_or_create(
        conn, identity_id,
        "SELECT id, identity_id, name, position, created_at FROM boards "
        "WHERE identity_id = ? AND board_kind = 'pages' LIMIT 1",
        "INSERT INTO boards (id, identity_id, name, position, created_at, board_kind) "
        "VALUES (?, ?, ?, ?, ?, 'pages')",
        "Pages", -1);
}

Result<Board> find_or_create_journal_board(Connection& conn, const Uuid& identity_id) {
    return find_or_create(
        conn, identity_id,
        "SELECT id, identity_id, name, position, created_at FROM boards "
        "WHERE identity_id = ? AND board_kind = 'journal' LIMIT 1",
        "INSERT INTO boards (id, identity_id, name, position, created_at, board_kind) "
        "VALUES (?, ?, ?, ?, ?, 'journal')",
        "Journal", -2);
}

}  // namespace kuv::storage
