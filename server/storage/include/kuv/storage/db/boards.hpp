#pragma once
// The boards table: the `Board` record, its row mapping and one function per statement.
//
// The column `board_kind` ("regular", "pages", "journal") is not part of the record and is used
// only inside SQL: `insert_board` writes regular boards, the special boards come from
// pages_board.hpp. No access checks: functions that take a board id act on that row whoever owns
// it. Every function takes a `Connection&`, so several can run inside one `Transaction`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/storage/pool.hpp"

namespace kuv::storage {

struct Board {
    Uuid id;
    Uuid identity_id;  // the owner (no foreign key)
    std::string name;
    std::int32_t position = 0;
    Timestamp created_at;
};

// Every column strict.
Result<Board> board_from_row(const Row& row);

// The kind takes its default "regular", whatever the name.
Result<void> insert_board(Connection& conn, const Board& board);

// Any kind, special boards included; none for a board being removed (removals.hpp).
Result<std::optional<Board>> fetch_board(Connection& conn, const Uuid& id);

// The identity's regular boards by ascending position; never the pages or journal board.
Result<std::vector<Board>> fetch_regular_boards(Connection& conn, const Uuid& identity_id);

// Removes the blocks of the board's notes, however deep their outlines (blocks.hpp), then the
// board, in one transaction (the caller's, or one of its own); the cascades take its notes (with
// their shares) and its board shares. Its board keys have no foreign key and stay.
Result<void> remove_board(Connection& conn, const Uuid& id);

Result<void> update_board_name(Connection& conn, std::string_view name, const Uuid& id);

Result<void> update_board_position(Connection& conn, std::int32_t position, const Uuid& id);

}  // namespace kuv::storage
