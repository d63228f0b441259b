/*
 * Decides what a caller may do with one block by combining the caller's level on the note with the
 * permission rows stored for the block. block_rule holds the decision and touches no storage.
 * block_permission feeds it from queries for a single block, while NoteBlockRule reads a note's
 * grants once, so a list can ask about many blocks without further queries. Storage errors are
 * passed on instead of being read as a level.
 */
#include "kuv/api/ops/block_permission.hpp"

#include "kuv/storage/db/block_permissions.hpp"

namespace kuv::api::ops {

// The order of the tests is the rule. Delete on the note beats the rows, and a block without rows
// takes the note level. Once a block has rows, a caller without one gets None, even with Write on
// the note. A caller's own row replaces the note level instead of capping it.
PermissionLevel block_rule(PermissionLevel note_level, bool block_has_rows,
                           std::optional<std::string_view> caller_row) {
    if (note_level == PermissionLevel::Delete) return PermissionLevel::Delete;
    if (!block_has_rows) return note_level;
    if (!caller_row) return PermissionLevel::None;
    // A stored word that does not parse gives None, so a bad row closes the block.
    return storage::parse_permission_level(*caller_row).value_or(PermissionLevel::None);
}

ApiResult<PermissionLevel> block_permission(storage::Connection& conn, const storage::Block& block,
                                            std::string_view identity) {
    auto note = note_permission(conn, block.note_id.to_string(), identity);
    if (!note) return std::unexpected(note.error());
    if (*note == PermissionLevel::Delete) return *note;
    auto any = storage::has_block_permissions(conn, block.id);
    if (!any) return std::unexpected(any.error());
    std::optional<std::string> row;
    if (*any) {
        auto own = storage::fetch_block_permission(conn, block.id, identity);
        if (!own) return std::unexpected(own.error());
        row = std::move(*own);
    }
    return block_rule(*note, *any, row);
}

ApiResult<void> require_block_permission(storage::Connection& conn, const storage::Block& block,
                                         std::string_view identity, PermissionLevel needed) {
    auto held = block_permission(conn, block, identity);
    if (!held) return std::unexpected(held.error());
    if (*held >= needed) return {};
    return std::unexpected(ApiError::forbidden(
        "no " + std::string(storage::permission_word(needed)) + " permission on block"));
}

ApiResult<void> require_note_delete(storage::Connection& conn, const storage::Block& block,
                                    std::string_view identity) {
    auto note = note_permission(conn, block.note_id.to_string(), identity);
    if (!note) return std::unexpected(note.error());
    if (*note == PermissionLevel::Delete) return {};
    return std::unexpected(ApiError::forbidden("only the note owner can manage block permissions"));
}

ApiResult<NoteBlockRule> NoteBlockRule::load(storage::Connection& conn,
                                             const storage::Uuid& note_id,
                                             PermissionLevel note_level,
                                             std::string_view identity) {
    NoteBlockRule rule;
    rule.note_level_ = note_level;
    if (note_level == PermissionLevel::Delete) return rule;  // the rows cannot change the answer
    auto grants = storage::fetch_note_block_grants(conn, note_id);
    if (!grants) return std::unexpected(grants.error());
    for (auto& g : *grants) {
        // operator[] makes the entry even when the grant is someone else's; an entry left empty
        // means "has rows, none for this caller", which of() must tell apart from no entry.
        auto& own = rule.rows_[g.block_id.to_string()];
        if (g.identity_id == identity) own = std::move(g.permission);
    }
    return rule;
}

PermissionLevel NoteBlockRule::of(const storage::Uuid& block_id) const {
    auto it = rows_.find(block_id.to_string());
    if (it == rows_.end()) return block_rule(note_level_, false, std::nullopt);
    return block_rule(note_level_, true, it->second);
}

}  // namespace kuv::api::ops
