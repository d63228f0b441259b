#pragma once
// Block comments: an identity's comment (client ciphertext) on one block. Inserted once, read,
// and removed; they go with their block through the schema's cascade. No access checks here.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kuv/storage/db/block_sizes.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::storage {

struct BlockComment {
    Uuid id;
    Uuid block_id;
    Uuid author_id;
    Bytes content;
    Timestamp created_at{};
    Timestamp updated_at{};
};

// The number of comments on one block.
struct CommentCount {
    Uuid block_id;
    std::int64_t count = 0;
};

Result<BlockComment> block_comment_from_row(const Row& row);

// Every value comes from the caller; a block id naming no block fails (foreign key).
Result<void> insert_block_comment(Connection& conn, const BlockComment& comment);
// Oldest first.
Result<std::vector<BlockComment>> fetch_block_comments(Connection& conn, const Uuid& block_id);
// The same list before it is read: how many rows, and its ids in that order.
Result<std::int64_t> count_block_comments(Connection& conn, const Uuid& block_id);
Result<void> list_block_comments(Connection& conn, const Uuid& block_id, const ListedSink& add);
// The comments of `ids` that exist, in no defined order.
Result<std::vector<BlockComment>> fetch_block_comments_by_id(Connection& conn,
                                                             std::span<const Uuid> ids);
// By id alone; the caller compares `block_id`.
Result<std::optional<BlockComment>> fetch_block_comment(Connection& conn, const Uuid& comment_id);
Result<void> remove_block_comment(Connection& conn, const Uuid& comment_id);
// Only the note's blocks with at least one comment, in no defined order.
Result<std::vector<CommentCount>> fetch_comment_counts(Connection& conn, const Uuid& note_id);

}  // namespace kuv::storage
