#include "ops/readable_sources.hpp"

namespace kuv::api::ops {

ApiResult<std::optional<storage::Block>> ReadableSources::source(const storage::Uuid& block_id) {
    auto block = storage::fetch_block(conn_, block_id);
    if (!block) return std::unexpected(block.error());
    if (!*block) return std::optional<storage::Block>();
    const std::string note = (*block)->note_id.to_string();
    auto known = readable_notes_.find(note);
    if (known == readable_notes_.end()) {
        auto level = note_permission(conn_, note, identity_);
        if (!level) return std::unexpected(level.error());
        known = readable_notes_.emplace(note, *level >= PermissionLevel::Read).first;
    }
    if (!known->second) return std::optional<storage::Block>();
    return std::move(*block);
}

}  // namespace kuv::api::ops
