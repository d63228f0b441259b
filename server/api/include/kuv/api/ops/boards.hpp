#pragma once
// The board operations: the caller's regular boards, one board, creating, renaming or moving and
// deleting a board, and setting the positions of notes. The owner and the board's members may
// read a board; only the owner may change or delete it.
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/records/boards.hpp"
#include "kuv/api/state.hpp"
#include "kuv/storage/db/boards.hpp"

namespace kuv::api::ops {

BoardResponse to_board_response(const storage::Board& board);

// Regular boards only (never the journal or pages board), in ascending position.
ApiResult<std::vector<BoardResponse>> list_boards(const AppState& state, const Caller& caller);
ApiResult<BoardResponse> get_board(const AppState& state, const Caller& caller,
                                   const storage::Uuid& id);
ApiResult<BoardResponse> create_board(const AppState& state, const Caller& caller,
                                      CreateBoardBody body);
ApiResult<void> patch_board(const AppState& state, const Caller& caller, const storage::Uuid& id,
                            const PatchBoardBody& body);
ApiResult<void> delete_board(const AppState& state, const Caller& caller, const storage::Uuid& id);
ApiResult<void> reorder_board(const AppState& state, const Caller& caller,
                              const std::vector<ReorderItem>& items);

}  // namespace kuv::api::ops
