/*
 * Gates board operations on ownership: a caller who is not the owner gets Forbidden with the
 * wording passed in, while a storage failure keeps its own error.
 */
#include "ops/board_owner.hpp"

#include "kuv/storage/db/board_shares.hpp"

namespace kuv::api::ops {

ApiResult<void> require_board_owner(storage::Connection& conn, std::string_view board_id,
                                    const Caller& caller, std::string refusal) {
    auto owner = storage::is_board_owner(conn, board_id, caller.identity);
    if (!owner) return std::unexpected(owner.error());
    if (!*owner) return std::unexpected(ApiError::forbidden(std::move(refusal)));
    return {};
}

}  // namespace kuv::api::ops
