/*
 * Loads blocks for the block operations and translates between stored records and their JSON form.
 * Binary fields travel as Base64, times as RFC 3339 text, ids and enum values as words. The
 * operations call load_block_for inside their own pool or write callback, so the permission is
 * checked on the same connection that does the work.
 */
#include "ops/block_records.hpp"

#include "kuv/platform/encoding.hpp"
#include "kuv/platform/time.hpp"

namespace kuv::api::ops {
namespace {

// Keeps an absent value absent, so the answer can tell "no metadata" from metadata of zero bytes.
std::optional<std::string> b64_or_null(const std::optional<platform::Bytes>& bytes) {
    if (!bytes) return std::nullopt;
    return platform::base64_encode(*bytes);
}

}  // namespace

ApiResult<storage::Block> load_block(storage::Connection& conn, const storage::Uuid& id) {
    auto block = storage::fetch_block(conn, id);
    if (!block) return std::unexpected(block.error());
    // Two layers: the outer result carries a storage failure, the inner optional says whether the
    // row exists.
    if (!*block) return std::unexpected(ApiError::not_found());
    return std::move(**block);
}

// The block is loaded first because the permission check needs its note_id, so an unknown id gives
// NotFound before a level is looked at.
ApiResult<storage::Block> load_block_for(storage::Connection& conn, const storage::Uuid& id,
                                         std::string_view identity, PermissionLevel needed) {
    auto block = load_block(conn, id);
    if (!block) return std::unexpected(block.error());
    if (auto r = require_block_permission(conn, *block, identity, needed); !r)
        return std::unexpected(r.error());
    return block;
}

ApiResult<platform::Bytes> decode_b64(std::string_view text) {
    auto bytes = platform::base64_decode(text);
    if (!bytes) return std::unexpected(ApiError::bad_request("invalid base64"));
    return std::move(*bytes);
}

ApiResult<std::optional<platform::Bytes>> decode_optional_b64(
    const std::optional<std::string>& text) {
    // Absent text is a success holding an empty optional, not an error; patch_block relies on this
    // to leave the stored value as it is.
    if (!text) return std::optional<platform::Bytes>();
    auto bytes = decode_b64(*text);
    if (!bytes) return std::unexpected(bytes.error());
    return std::optional<platform::Bytes>(std::move(*bytes));
}

BacklinkDto to_backlink_dto(const storage::Backlink& l) {
    return {l.source_block_id.to_string(), l.source_note_id.to_string(),
            std::string(storage::link_kind_word(l.link_kind))};
}

BlockDto to_block_dto(const storage::Block& b) {
    BlockDto d;
    d.id = b.id.to_string();
    d.note_id = b.note_id.to_string();
    if (b.parent_block_id) d.parent_block_id = b.parent_block_id->to_string();
    d.position = b.position;
    d.block_type = std::string(storage::block_type_word(b.block_type));
    d.content = platform::base64_encode(b.content);
    d.metadata = b64_or_null(b.metadata);
    d.collapsed = b.collapsed;
    d.created_at = platform::format_rfc3339(b.created_at);
    d.updated_at = platform::format_rfc3339(b.updated_at);
    return d;
}

BlockCommentDto to_block_comment_dto(const storage::BlockComment& c) {
    // The members are filled by position, so the order here must follow the declaration of the
    // DTO; swapping two strings would still compile.
    return BlockCommentDto{c.id.to_string(),
                           c.block_id.to_string(),
                           c.author_id.to_string(),
                           platform::base64_encode(c.content),
                           platform::format_rfc3339(c.created_at),
                           platform::format_rfc3339(c.updated_at)};
}

VersionDto to_version_dto(const storage::BlockVersion& v) {
    return VersionDto{v.id.to_string(),
                      v.block_id.to_string(),
                      std::string(storage::block_type_word(v.block_type)),
                      platform::base64_encode(v.content),
                      b64_or_null(v.metadata),
                      platform::format_rfc3339(v.created_at)};
}

}  // namespace kuv::api::ops
