#include "kuv/storage/db/pages_board.hpp"

#include "board_row.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::storage {
namespace {
using detail::kBoardRow;

// The select and the insert share one write lock: without it two first calls could each find
// nothing and each insert a board, and nothing in the schema would stop them.
Result<Board> find_or_create(Connection& conn, const Uuid& identity_id, std::string_view kind,
                             std::string_view name, std::int32_t position) {
    static const std::string select_sql =
        "SELECT " + kBoardRow.list() +
        " FROM boards WHERE identity_id = ? AND board_kind = ? LIMIT 1";
    static const std::string insert_sql = "INSERT INTO boards (" + kBoardRow.list() +
                                          ", board_kind) VALUES (" + kBoardRow.marks() + ", ?)";
    auto tx = Transaction::begin_or_join(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(tx.error());
    auto found = fetch_optional(conn, select_sql, board_from_row, identity_id, kind);
    if (!found) return std::unexpected(found.error());
    Board board;
    if (*found) {
        board = std::move(**found);
    } else {
        board =
            Board{Uuid::new_v4(), identity_id, std::string(name), position, platform::now_utc()};
        auto ins = kBoardRow.insert(conn, insert_sql, board, kind);
        if (!ins) return std::unexpected(ins.error());
    }
    if (auto c = tx->commit(); !c) return std::unexpected(c.error());
    return board;
}

}  // namespace

Result<Board> find_or_create_pages_board(Connection& conn, const Uuid& identity_id) {
    return find_or_create(conn, identity_id, "pages", "Pages", -1);
}

Result<Board> find_or_create_journal_board(Connection& conn, const Uuid& identity_id) {
    return find_or_create(conn, identity_id, "journal", "Journal", -2);
}

}  // namespace kuv::storage
