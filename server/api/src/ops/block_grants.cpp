// Explicit block permissions: listed, set and removed by a caller with delete on the note.
#include "kuv/api/ops/block_permission.hpp"
#include "kuv/api/ops/blocks.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/block_permissions.hpp"
#include "ops/block_records.hpp"
#include "ops/caller_write.hpp"

namespace kuv::api::ops {

using storage::Connection;

namespace {

// The block, once the caller may manage its rows.
ApiResult<storage::Block> managed_block(Connection& conn, const Caller& caller, const Uuid& id) {
    // Loaded first, since the delete check needs the block itself. A failed load returns its own
    // error before any permission is looked at.
    auto block = load_block(conn, id);
    if (!block) return std::unexpected(block.error());
    if (auto r = require_note_delete(conn, *block, caller.identity); !r)
        return std::unexpected(r.error());
    return block;
}

}  // namespace

ApiResult<std::vector<BlockPermissionDto>> list_block_permissions(const AppState& state,
                                                                  const Caller& caller,
                                                                  const Uuid& id) {
    return state.pool.run([&](Connection& conn) -> ApiResult<std::vector<BlockPermissionDto>> {
        // Only the success of managed_block matters here; the block it returns is not used. The
        // rows are read after it, so a caller without delete never gets as far as the list.
        if (auto b = managed_block(conn, caller, id); !b) return std::unexpected(b.error());
        auto rows = storage::fetch_block_permissions(conn, id);
        if (!rows) return std::unexpected(rows.error());
        std::vector<BlockPermissionDto> out;
        out.reserve(rows->size());
        for (const auto& p : *rows)
            out.push_back(
                {p.identity_id.to_string(), p.permission, platform::format_rfc3339(p.created_at)});
        return out;
    });
}

ApiResult<void> set_block_permission(const AppState& state, const Caller& caller, const Uuid& id,
                                     const SetBlockPermissionBody& body) {
    // The right is checked in the same write_as call as the change, so it is judged on the state
    // that the change applies to.
    return write_as(state, caller, [&](Connection& conn) -> ApiResult<void> {
        if (auto b = managed_block(conn, caller, id); !b) return std::unexpected(b.error());
        // The parsed level serves only as a check: the word itself is stored, and
        // list_block_permissions gives it back unchanged. This comes after the access check, so a
        // caller without delete learns nothing about the word.
        if (!storage::parse_permission_level(body.permission))
            return std::unexpected(
                ApiError::bad_request("permission must be read | write | delete"));
        // An upsert, so setting a permission for an identity that already has a row on this block
        // changes that row instead of adding a second.
        if (auto r = storage::upsert_block_permission(conn, id, body.identity_id, body.permission);
            !r)
            return std::unexpected(r.error());
        return {};
    });
}

ApiResult<void> delete_block_permission(const AppState& state, const Caller& caller, const Uuid& id,
                                        const Uuid& identity_id) {
    return write_as(state, caller, [&](Connection& conn) -> ApiResult<void> {
        // Removing a row takes the same right as setting one, even when the caller removes their
        // own.
        if (auto b = managed_block(conn, caller, id); !b) return std::unexpected(b.error());
        if (auto r = storage::remove_block_permission(conn, id, identity_id); !r)
            return std::unexpected(r.error());
        return {};
    });
}

}  // namespace kuv::api::ops
