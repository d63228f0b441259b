/*
 * Answers two questions for the note routes: does the note exist, and does the caller hold enough
 * permission on it. The level comes from `ops::note_permission`, and `require` alone compares it
 * with the level needed, so the three fixed refusals and a caller's own reason go through the same
 * test.
 */
#include "routes/note_access.hpp"

namespace kuv::api {
namespace {

// The result has two layers: an outer error is a failed query and passes through, an empty inner
// value is a missing row and becomes NotFound.
ApiResult<storage::Note> load_note_on(storage::Connection& db, const storage::Uuid& id) {
    auto note = storage::fetch_note(db, id);
    if (!note) return std::unexpected(note.error());
    if (!*note) return std::unexpected(ApiError::not_found());
    return std::move(**note);
}

ApiResult<void> require(const ApiResult<ops::PermissionLevel>& held, ops::PermissionLevel needed,
                        std::string reason) {
    if (!held) return std::unexpected(held.error());
    // The comparison relies on the order of the levels, so a higher level passes each lower check.
    if (*held < needed) return std::unexpected(ApiError::forbidden(std::move(reason)));
    return {};
}

ApiResult<void> require_right(const ApiResult<ops::PermissionLevel>& held, NoteRight right) {
    switch (right) {
        case NoteRight::Read:
            return require(held, ops::PermissionLevel::Read, "no access to this note");
        case NoteRight::Write:
            return require(held, ops::PermissionLevel::Write, "write permission required");
        case NoteRight::Delete:
            break;
    }
    // Delete is answered after the switch so that the function returns a result on every path.
    return require(held, ops::PermissionLevel::Delete, "delete permission required");
}

}  // namespace

ApiResult<storage::Note> load_note(storage::Connection& conn, const storage::Uuid& id) {
    return load_note_on(conn, id);
}

ApiResult<void> check_note_right(storage::Connection& conn, const storage::Note& note,
                                 std::string_view identity, NoteRight right) {
    return require_right(ops::note_permission(conn, note, identity), right);
}

ApiResult<void> require_note_permission(storage::Connection& conn, std::string_view note_id,
                                        std::string_view identity, ops::PermissionLevel needed,
                                        std::string reason) {
    return require(ops::note_permission(conn, note_id, identity), needed, std::move(reason));
}

}  // namespace kuv::api
