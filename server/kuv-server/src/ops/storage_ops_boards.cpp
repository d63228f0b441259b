// The board tools: the caller's regular boards, one board, deleting a board.
#include "kuv/api/ops/boards.hpp"
#include "kuv/mcp/caller_context.hpp"
#include "kuv/storage/db/boards.hpp"
#include "ops/mcp_error_map.hpp"
#include "ops/storage_ops.hpp"

namespace kuv::server {
namespace {

constexpr std::string_view kBoardNotFound = "board not found";

}  // namespace

mcp::McpResult<std::vector<api::BoardResponse>> StorageOps::list_boards(const Ctx& c) const {
    return to_mcp(api::ops::list_boards(*state_, api_caller(c)), kBoardNotFound);
}

mcp::McpResult<api::BoardResponse> StorageOps::get_board(const Ctx& c,
                                                         const platform::Uuid& id) const {
    return to_mcp(api::ops::get_board(*state_, api_caller(c), id), kBoardNotFound);
}

// A board that does not exist is already gone, so deleting it succeeds; the operation itself
// refuses it as not the caller's.
mcp::McpResult<void> StorageOps::delete_board(const Ctx& c, const platform::Uuid& id) const {
    auto board = state_->pool.run(storage::fetch_board, id);
    if (!board) return std::unexpected(mcp_error(board.error(), kBoardNotFound));
    if (!*board) return {};
    return to_mcp(api::ops::delete_board(*state_, api_caller(c), id), kBoardNotFound);
}

}  // namespace kuv::server
