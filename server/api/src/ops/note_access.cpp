#include "kuv/api/ops/note_access.hpp"

#include "kuv/storage/db/board_keys.hpp"
#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/shares.hpp"

namespace kuv::api::ops {
namespace {

ApiResult<void> require(const ApiResult<PermissionLevel>& held, PermissionLevel needed,
                        std::string reason) {
    if (!held) return std::unexpected(held.error());
    if (*held < needed) return std::unexpected(ApiError::forbidden(std::move(reason)));
    return {};
}

// The refusal of each needed level. Needing None is never refused (every held level covers it).
std::string refusal_for(PermissionLevel needed) {
    switch (needed) {
        case PermissionLevel::None:
        case PermissionLevel::Read:
            return "no access to this note";
        case PermissionLevel::Write:
            return "write permission required";
        case PermissionLevel::Delete:
            break;
    }
    return "delete permission required";
}

}  // namespace

ApiResult<storage::Note> load_note(storage::Connection& conn, const storage::Uuid& id) {
    auto note = storage::fetch_note(conn, id);
    if (!note) return std::unexpected(note.error());
    if (!*note) return std::unexpected(ApiError::not_found());
    return std::move(**note);
}

ApiResult<void> check_note_permission(storage::Connection& conn, const storage::Note& note,
                                      std::string_view identity, PermissionLevel needed) {
    return require(note_permission(conn, note, identity), needed, refusal_for(needed));
}

ApiResult<void> require_note_permission(storage::Connection& conn, std::string_view note_id,
                                        std::string_view identity, PermissionLevel needed,
                                        std::string reason) {
    return require(note_permission(conn, note_id, identity), needed, std::move(reason));
}

// One note, so the wrapped key itself is asked for: a share whose key is NULL gives false. A
// board's listing (open_board_notes) counts any share with the caller instead, to read a whole
// board in a fixed number of queries.
ApiResult<bool> encrypted_for(storage::Connection& conn, const storage::Note& note,
                              std::string_view identity) {
    const std::string board = note.board_id.to_string();
    auto owner = storage::is_board_owner(conn, board, identity);
    if (!owner) return std::unexpected(owner.error());
    if (*owner) return true;
    auto key = storage::has_board_key(conn, board, identity);
    if (!key) return std::unexpected(key.error());
    if (*key) return true;
    auto dek = storage::fetch_note_dek(conn, note.id.to_string(), identity);
    if (!dek) return std::unexpected(dek.error());
    return dek->has_value();
}

ApiResult<void> require_board_access(storage::Connection& conn, std::string_view board_id,
                                     std::string_view identity) {
    auto access = storage::can_access_board(conn, board_id, identity);
    if (!access) return std::unexpected(access.error());
    if (!*access) return std::unexpected(ApiError::forbidden("no access to this board"));
    return {};
}

}  // namespace kuv::api::ops
