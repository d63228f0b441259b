/*
 * Tells whether a note read earlier still holds its blob key, and puts a staged upload in place
 * only while it does. The identity test, the permission check and the placing share one write_as
 * call.
 */
#include "ops/blob_owner.hpp"

#include "kuv/api/ops/note_access.hpp"
#include "ops/caller_write.hpp"

namespace kuv::api::ops {

ApiResult<bool> holds_its_key(storage::Connection& conn, const storage::Note& note) {
    auto now = storage::fetch_note_key(conn, note.id);
    if (!now) return std::unexpected(now.error());
    // A note that is gone gives false, not an error.
    return *now && (*now)->created_at == note.created_at && (*now)->blob_key == note.blob_key;
}

ApiResult<bool> holds_its_key(const storage::Pool& pool, const storage::Note& note) {
    return pool.run([&](storage::Connection& c) { return holds_its_key(c, note); });
}

ApiResult<void> place_note_blob(const AppState& state, const Caller& caller,
                                const storage::Note& note, storage::StagedBlob& staged) {
    return write_as(state, caller, [&](storage::Connection& c) -> ApiResult<void> {
        auto same = holds_its_key(c, note);
        if (!same) return std::unexpected(same.error());
        if (!*same) return std::unexpected(ApiError::not_found());
        // Checked again here, as the right may have been lost during the upload. A deleted note
        // has already answered not found by this point.
        if (auto r = check_note_permission(c, note, caller.identity, PermissionLevel::Write); !r)
            return r;
        if (auto r = state.blobs->place(staged, note.blob_key); !r)
            return std::unexpected(r.error());
        return {};
    });
}

}  // namespace kuv::api::ops
