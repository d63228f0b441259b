#pragma once
// Invite tokens that the caller hands out for registration. Storage failures are Internal with
// the storage error's text, as the invite routes answer them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/records/identity.hpp"
#include "kuv/api/state.hpp"

namespace kuv::api::ops {

// The caller's invites, revoked ones included, newest first.
ApiResult<std::vector<InviteResponse>> list_invites(const AppState& state, const Caller& caller);

ApiResult<InviteResponse> create_invite(const AppState& state, const Caller& caller,
                                        const std::optional<std::string>& label);

// NotFound for a token that is unknown, another identity's, or already revoked.
ApiResult<void> revoke_invite(const AppState& state, const Caller& caller, std::string_view token);

}  // namespace kuv::api::ops
