#pragma once
// Board shares: the owner of a board makes other identities its members, lists and revokes them;
// every identity lists the boards shared with it. A board that does not exist is refused as one
// the caller does not own ("not the board owner"), so its existence is not revealed. Members are
// stored as the resolved id text; a revoked member is named exactly as stored.
#include <string_view>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/records/sharing.hpp"
#include "kuv/api/records/status_word.hpp"
#include "kuv/api/state.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::api::ops {

// Sharing again changes nothing and answers the same.
ApiResult<ShareBoardResponse> share_board(const AppState& state, const Caller& caller,
                                          const platform::Uuid& board_id,
                                          const ShareBoardBody& body);
ApiResult<std::vector<BoardShareResponse>> list_board_shares(const AppState& state,
                                                             const Caller& caller,
                                                             const platform::Uuid& board_id);
// The membership and the member's note shares on the board's notes go together or not at all;
// the member's wrapped board key stays (it is unreadable without membership).
ApiResult<StatusWordResponse> revoke_board_share(const AppState& state, const Caller& caller,
                                                 const platform::Uuid& board_id,
                                                 std::string_view identity_id);
ApiResult<std::vector<SharedBoardResponse>> get_boards_shared_with_me(const AppState& state,
                                                                      const Caller& caller);

}  // namespace kuv::api::ops
