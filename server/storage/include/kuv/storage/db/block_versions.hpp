#pragma once
// Block versions: saved earlier states (type, content, metadata) of a block. Versions are only
// inserted and read; they go with their block through the schema's cascade. When to keep one
// (the 60-second spacing, the snapshot before a restore) is the caller's decision.
//
// Like the block functions, each takes a `Connection&`, so the read of the newest version time,
// the snapshot and the content update can run in one immediate transaction on one connection.
#include <optional>
#include <span>
#include <vector>

#include "kuv/storage/db/blocks.hpp"

namespace kuv::storage {

struct BlockVersion {
    Uuid id;
    Uuid block_id;
    BlockType block_type = BlockType::Text;
    Bytes content;
    std::optional<Bytes> metadata;
    Timestamp created_at{};
};

// Strict, except that an unknown type word reads as Text.
Result<BlockVersion> block_version_from_row(const Row& row);

// Every value comes from the caller.
Result<void> insert_block_version(Connection& conn, const BlockVersion& version);

// At most the 200 newest, newest first.
Result<std::vector<BlockVersion>> fetch_block_versions(Connection& conn, const Uuid& block_id);
// The same list before it is read: how many rows, and its ids in that order.
Result<std::int64_t> count_block_versions(Connection& conn, const Uuid& block_id);
Result<void> list_block_versions(Connection& conn, const Uuid& block_id, const ListedSink& add);
// The versions of `ids` that exist, in no defined order.
Result<std::vector<BlockVersion>> fetch_block_versions_by_id(Connection& conn,
                                                             std::span<const Uuid> ids);

// By id alone; the caller compares `block_id` with the block it means.
Result<std::optional<BlockVersion>> fetch_block_version(Connection& conn, const Uuid& version_id);

// The `created_at` of the block's newest version, none when it has none.
Result<std::optional<Timestamp>> fetch_last_version_time(Connection& conn, const Uuid& block_id);

}  // namespace kuv::storage
