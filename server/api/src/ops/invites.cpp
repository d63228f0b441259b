/*
 * Lists, creates and revokes a caller's invites, passing the caller's identity to storage each
 * time. The listing reads through the pool, while creation and revocation run inside write_as and
 * send its result through as_internal, so storage failures of all three come out as Internal.
 */
#include "kuv/api/ops/invites.hpp"

#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/invites.hpp"
#include "ops/caller_write.hpp"

namespace kuv::api::ops {
namespace {

// Takes the row by value so its strings can be moved out; callers hand over a row they no longer
// need.
InviteResponse invite_response(storage::InviteToken invite) {
    return InviteResponse{std::move(invite.token), std::move(invite.label),
                          std::move(invite.created_at), std::move(invite.revoked_at)};
}

// The invite routes report a storage failure as Internal with its text.
template <class T>
ApiResult<T> as_internal(ApiResult<T> r) {
    // Other errors pass unchanged: the NotFound of revoke_invite stays NotFound.
    if (!r && r.error().storage_error())
        return std::unexpected(ApiError::internal(*r.error().storage_error()));
    return r;
}

}  // namespace

ApiResult<std::vector<InviteResponse>> list_invites(const AppState& state, const Caller& caller) {
    auto rows = state.pool.run(
        [&](storage::Connection& c) { return storage::fetch_created_invites(c, caller.identity); });
    // The pool's error is wrapped directly here, as this read does not go through as_internal.
    if (!rows) return std::unexpected(ApiError::internal(rows.error()));
    std::vector<InviteResponse> out;
    out.reserve(rows->size());
    for (auto& row : *rows) out.push_back(invite_response(std::move(row)));
    return out;
}

ApiResult<InviteResponse> create_invite(const AppState& state, const Caller& caller,
                                        const std::optional<std::string>& label) {
    std::string token = platform::Uuid::new_v4().to_string();
    auto row = write_as(state, caller, [&](storage::Connection& c) -> ApiResult<InviteResponse> {
        // An absent label is stored as the empty string, just like a label given as "".
        auto stored = storage::insert_invite(c, token, caller.identity, label.value_or(""));
        if (!stored) return std::unexpected(stored.error());
        return invite_response(std::move(*stored));
    });
    return as_internal(std::move(row));
}

ApiResult<void> revoke_invite(const AppState& state, const Caller& caller, std::string_view token) {
    return as_internal(write_as(state, caller, [&](storage::Connection& c) -> ApiResult<void> {
        auto revoked = storage::revoke_invite_token(c, token, caller.identity);
        if (!revoked) return std::unexpected(revoked.error());
        // A false result means storage revoked nothing for this token and identity, which is
        // answered as NotFound rather than success.
        if (!*revoked) return std::unexpected(ApiError::not_found());
        return {};
    }));
}

}  // namespace kuv::api::ops
