#pragma once
// The columns of a `boards` row, shared by the board functions and the special boards.
#include "kuv/storage/db/boards.hpp"
#include "row_columns.hpp"

namespace kuv::storage::detail {

inline constexpr auto kBoardRow =
    row_of<Board>(column("id", &Board::id), column("identity_id", &Board::identity_id),
                  column("name", &Board::name), column("position", &Board::position),
                  column("created_at", &Board::created_at));

}  // namespace kuv::storage::detail
