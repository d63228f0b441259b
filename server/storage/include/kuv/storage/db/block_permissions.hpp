#pragma once
// Block permissions: explicit per-identity permission words on one block ("read", "write" or
// "delete", enforced by the schema), at most one row per block and identity. The block routes
// weigh them against the note permission; storage makes no access checks.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/storage/query.hpp"

namespace kuv::storage {

struct BlockPermission {
    Uuid id;
    Uuid block_id;
    Uuid identity_id;
    std::string permission;  // the stored word, unchanged
    Timestamp created_at{};
};

// Grants `permission` or re-words an existing grant (its id and `created_at` stay those of the
// first grant). A word other than exactly "read", "write" or "delete" fails with Database
// "bad permission" before any statement runs.
Result<void> upsert_block_permission(Connection& conn, const Uuid& block_id,
                                     const Uuid& identity_id, std::string_view permission);

// Oldest grant first. Read leniently: an id that is not a UUID reads as the nil UUID and a
// `created_at` that is not RFC 3339 as the time of reading.
Result<std::vector<BlockPermission>> fetch_block_permissions(Connection& conn,
                                                             const Uuid& block_id);

// The word of one identity on the block, or none. The identity id is bound as given.
Result<std::optional<std::string>> fetch_block_permission(Connection& conn, const Uuid& block_id,
                                                          std::string_view identity_id);

// Whether the block has any explicit permission, for whatever identity.
Result<bool> has_block_permissions(Connection& conn, const Uuid& block_id);

Result<void> remove_block_permission(Connection& conn, const Uuid& block_id,
                                     const Uuid& identity_id);

// One explicit permission row, as the note-wide read gives it.
struct BlockGrant {
    Uuid block_id;
    std::string identity_id;  // stored text, compared as such
    std::string permission;   // the stored word, unchanged
};

// Every explicit permission row of every block of the note, for all identities, in one statement,
// so a list of the note's blocks can apply the block rule in memory. In no defined order.
Result<std::vector<BlockGrant>> fetch_note_block_grants(Connection& conn, const Uuid& note_id);

}  // namespace kuv::storage
