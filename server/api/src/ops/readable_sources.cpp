/*
 * Fetches a source block, then resolves the caller's level on its note, remembering the answer per
 * note so that many blocks of one note cost one resolution.
 */
#include "ops/readable_sources.hpp"

namespace kuv::api::ops {

ApiResult<std::optional<storage::Block>> ReadableSources::source(const storage::Uuid& block_id) {
    auto block = storage::fetch_block(conn_, block_id);
    if (!block) return std::unexpected(block.error());
    if (!*block) return std::optional<storage::Block>();
    auto readable = readable_note((*block)->note_id.to_string());
    if (!readable) return std::unexpected(readable.error());
    if (!*readable) return std::optional<storage::Block>();
    return std::move(*block);
}

ApiResult<bool> ReadableSources::readable_note(const std::string& note_id) {
    auto known = readable_notes_.find(note_id);
    if (known == readable_notes_.end()) {
        auto level = note_permission(conn_, note_id, identity_);
        // Returns before anything is remembered, so the next call for this note resolves again.
        if (!level) return std::unexpected(level.error());
        // A refusal is kept like a grant; a level changed later goes unseen by this object.
        known = readable_notes_.emplace(note_id, *level >= PermissionLevel::Read).first;
    }
    return known->second;
}

}  // namespace kuv::api::ops
