#pragma once
// The owner test of the board sharing and board key operations: a board that does not exist is
// refused like one owned by someone else, with the operation's own reason.
#include <string>
#include <string_view>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/storage/connection.hpp"

namespace kuv::api::ops {

ApiResult<void> require_board_owner(storage::Connection& conn, std::string_view board_id,
                                    const Caller& caller, std::string refusal);

}  // namespace kuv::api::ops
