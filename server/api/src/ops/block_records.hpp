#pragma once
// What the block operations share: loading a block (NotFound when absent) and checking the
// caller's permission on it, Base64 fields of request bodies, and the stored records as their
// JSON answers.
#include <optional>
#include <string_view>

#include "kuv/api/api_error.hpp"
#include "kuv/api/ops/block_permission.hpp"
#include "kuv/api/records/blocks.hpp"
#include "kuv/platform/bytes.hpp"
#include "kuv/storage/connection.hpp"
#include "kuv/storage/db/block_comments.hpp"
#include "kuv/storage/db/block_links.hpp"
#include "kuv/storage/db/block_versions.hpp"
#include "kuv/storage/db/blocks.hpp"

namespace kuv::api::ops {

ApiResult<storage::Block> load_block(storage::Connection& conn, const storage::Uuid& id);
// The block, when the caller's permission on it covers `needed`; NotFound or Forbidden otherwise.
ApiResult<storage::Block> load_block_for(storage::Connection& conn, const storage::Uuid& id,
                                         std::string_view identity, PermissionLevel needed);

// Standard Base64 with canonical padding; BadRequest "invalid base64" otherwise.
ApiResult<platform::Bytes> decode_b64(std::string_view text);
ApiResult<std::optional<platform::Bytes>> decode_optional_b64(
    const std::optional<std::string>& text);

BlockDto to_block_dto(const storage::Block& block);
BlockCommentDto to_block_comment_dto(const storage::BlockComment& comment);
VersionDto to_version_dto(const storage::BlockVersion& version);
BacklinkDto to_backlink_dto(const storage::Backlink& link);

}  // namespace kuv::api::ops
