#include "kuv/api/ops/note_permission.hpp"

#include <map>
#include <set>

#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/shares.hpp"

namespace kuv::api::ops {
namespace {

// The rule itself, over three questions about one identity, each asked only when the steps before
// it did not decide (so a failing later step never hides an earlier answer): does it own the
// note's board, what word does its share of the note hold, is it a member of the board. The
// per-identity form asks the database; the set form asks what it read of the note's audience.
template <class OwnsBoard, class ShareWord, class IsMember>
ApiResult<PermissionLevel> decide(bool on_board, OwnsBoard owns_board, ShareWord share_word,
                                  IsMember is_member) {
    if (on_board) {
        storage::Result<bool> owner = owns_board();
        if (!owner) return std::unexpected(owner.error());
        if (*owner) return PermissionLevel::Delete;
    }
    auto shared = share_word();
    if (!shared) return std::unexpected(shared.error());
    if (*shared) return storage::parse_permission_level(**shared).value_or(PermissionLevel::None);
    if (on_board) {
        storage::Result<bool> member = is_member();
        if (!member) return std::unexpected(member.error());
        if (*member) return PermissionLevel::Read;
    }
    return PermissionLevel::None;
}

ApiResult<PermissionLevel> permission_on(storage::Connection& db, std::string_view note_id,
                                         const std::optional<std::string>& board,
                                         std::string_view identity) {
    return decide(
        board.has_value(), [&] { return storage::is_board_owner(db, *board, identity); },
        [&] { return storage::fetch_note_share_permission(db, note_id, identity); },
        [&] { return storage::can_access_board(db, *board, identity); });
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

ApiResult<std::vector<std::string>> note_readers(storage::Connection& conn,
                                                 std::string_view note_id) {
    auto board = storage::fetch_note_board_id(conn, note_id);
    if (!board) return std::unexpected(board.error());
    storage::BoardAudience audience;
    if (*board) {
        auto read = storage::fetch_board_audience(conn, **board);
        if (!read) return std::unexpected(read.error());
        audience = std::move(*read);
    }
    auto shares = storage::fetch_note_share_words(conn, note_id);
    if (!shares) return std::unexpected(shares.error());

    // Nobody outside the audience holds anything: each step of the rule needs a row of it.
    std::map<std::string_view, std::string_view> words;
    for (const auto& s : *shares) words.emplace(s.shared_with_id, s.permission);
    const std::set<std::string_view> members(audience.members.begin(), audience.members.end());
    std::set<std::string_view> candidates = members;
    for (const auto& [who, word] : words) candidates.insert(who);
    if (audience.owner) candidates.insert(*audience.owner);

    std::vector<std::string> readers;
    for (std::string_view who : candidates) {
        auto level = decide(
            board->has_value(), [&] { return storage::Result<bool>(audience.owner == who); },
            [&] {
                auto it = words.find(who);
                return storage::Result<std::optional<std::string_view>>(
                    it == words.end() ? std::nullopt : std::optional(it->second));
            },
            [&] { return storage::Result<bool>(members.contains(who)); });
        if (level && *level >= PermissionLevel::Read) readers.emplace_back(who);
    }
    return readers;
}

}  // namespace kuv::api::ops
