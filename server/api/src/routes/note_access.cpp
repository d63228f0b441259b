#include "routes/note_access.hpp"

#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/permissions.hpp"
#include "kuv/storage/db/shares.hpp"

namespace kuv::api {
namespace {

// `Db` is a `const Pool&` or a `Connection&`: every storage function has both forms.
template <class Db>
ApiResult<storage::Note> load_note_on(Db& db, const storage::Uuid& id) {
    auto note = storage::fetch_note(db, id);
    if (!note) return std::unexpected(note.error());
    if (!*note) return std::unexpected(ApiError::not_found());
    return std::move(**note);
}

// Whether the caller's note share covers `needed`; no share counts as the empty word.
template <class Db>
ApiResult<bool> share_covers(Db& db, const std::string& note_id, std::string_view identity,
                             std::string_view needed) {
    auto word = storage::fetch_note_share_permission(db, note_id, identity);
    if (!word) return std::unexpected(word.error());
    return storage::permission_covers(word->value_or(std::string()), needed);
}

template <class Db>
ApiResult<void> check_right_on(Db& db, const storage::Note& note, std::string_view identity,
                               NoteRight right) {
    const std::string board = note.board_id.to_string();
    auto by_board = right == NoteRight::Read ? storage::can_access_board(db, board, identity)
                                             : storage::is_board_owner(db, board, identity);
    if (!by_board) return std::unexpected(by_board.error());
    if (*by_board) return {};

    std::string_view needed;
    const char* refusal = "";
    switch (right) {
        case NoteRight::Read:
            needed = "read", refusal = "no access to this note";
            break;
        case NoteRight::Write:
            needed = "write", refusal = "write permission required";
            break;
        case NoteRight::Delete:
            needed = "delete", refusal = "delete permission required";
            break;
    }
    auto covered = share_covers(db, note.id.to_string(), identity, needed);
    if (!covered) return std::unexpected(covered.error());
    if (!*covered) return std::unexpected(ApiError::forbidden(refusal));
    return {};
}

template <class Db>
ApiResult<void> require_permission_on(Db& db, std::string_view note_id, std::string_view identity,
                                      std::string_view needed, std::string reason) {
    auto word = storage::resolve_note_permission(db, note_id, identity);
    if (!word) return std::unexpected(word.error());
    if (!storage::permission_covers(*word, needed))
        return std::unexpected(ApiError::forbidden(std::move(reason)));
    return {};
}

}  // namespace

ApiResult<storage::Note> load_note(const storage::Pool& pool, const storage::Uuid& id) {
    return load_note_on(pool, id);
}
ApiResult<storage::Note> load_note(storage::Connection& conn, const storage::Uuid& id) {
    return load_note_on(conn, id);
}

ApiResult<void> check_note_right(const storage::Pool& pool, const storage::Note& note,
                                 std::string_view identity, NoteRight right) {
    return check_right_on(pool, note, identity, right);
}
ApiResult<void> check_note_right(storage::Connection& conn, const storage::Note& note,
                                 std::string_view identity, NoteRight right) {
    return check_right_on(conn, note, identity, right);
}

ApiResult<void> require_note_permission(const storage::Pool& pool, std::string_view note_id,
                                        std::string_view identity, std::string_view needed,
                                        std::string reason) {
    return require_permission_on(pool, note_id, identity, needed, std::move(reason));
}
ApiResult<void> require_note_permission(storage::Connection& conn, std::string_view note_id,
                                        std::string_view identity, std::string_view needed,
                                        std::string reason) {
    return require_permission_on(conn, note_id, identity, needed, std::move(reason));
}

}  // namespace kuv::api
