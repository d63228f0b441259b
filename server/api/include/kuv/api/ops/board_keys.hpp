#pragma once
// Wrapped board keys: the owner stores and deletes a member's copy of the board key, wrapped
// under the key only owner and member can compute; a member fetches its own copy with the
// owner's X25519 public key. The owner derives its key itself and never stores one. A member is
// named by the path text exactly as written and need not exist or be a member yet: the key is
// readable only while it is one. Keys are hexadecimal on the wire, bytes in storage.
#include <string_view>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/records/sharing.hpp"
#include "kuv/api/state.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::api::ops {

// Refusals in order: no board (NotFound), the caller owns it, the caller is no member, no key.
ApiResult<GetBekResponse> get_bek(const AppState& state, const Caller& caller,
                                  const platform::Uuid& board_id);
// Replaces the member's key whole.
ApiResult<void> put_bek(const AppState& state, const Caller& caller, const platform::Uuid& board_id,
                        std::string_view identity_id, const PutBekBody& body);
// Done also when there was no key.
ApiResult<void> revoke_bek(const AppState& state, const Caller& caller,
                           const platform::Uuid& board_id, std::string_view identity_id);

}  // namespace kuv::api::ops
