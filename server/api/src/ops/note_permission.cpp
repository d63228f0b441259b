#include "kuv/api/ops/note_permission.hpp"

#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/shares.hpp"

namespace kuv::api::ops {
namespace {

ApiResult<PermissionLevel> permission_on(storage::Connection& db, std::string_view note_id,
                                         const std::optional<std::string>& board,
                                         std::string_view identity) {
    if (board) {
        auto owner = storage::is_board_owner(db, *board, identity);
        if (!owner) return std::unexpected(owner.error());
        if (*owner) return PermissionLevel::Delete;
    }
    auto shared = storage::fetch_note_share_permission(db, note_id, identity);
    if (!shared) return std::unexpected(shared.error());
    if (*shared) return storage::parse_permission_level(**shared).value_or(PermissionLevel::None);
    if (board) {
        auto member = storage::can_access_board(db, *board, identity);
        if (!member) return std::unexpected(member.error());
        if (*member) return PermissionLevel::Read;
    }
    return PermissionLevel::None;
}

ApiResult<PermissionLevel> permission_by_id(storage::Connection& db, std::string_view note_id,
                                            std::string_view identity) {
    auto board = storage::fetch_note_board_id(db, note_id);
    if (!board) return std::unexpected(board.error());
    return permission_on(db, note_id, *board, identity);
}

}  // namespace

ApiResult<PermissionLevel> note_permission(storage::Connection& conn, std::string_view note_id,
                                           std::string_view identity) {
    return permission_by_id(conn, note_id, identity);
}

ApiResult<PermissionLevel> note_permission(storage::Connection& conn, const storage::Note& note,
                                           std::string_view identity) {
    return permission_on(conn, note.id.to_string(), note.board_id.to_string(), identity);
}

}  // namespace kuv::api::ops
