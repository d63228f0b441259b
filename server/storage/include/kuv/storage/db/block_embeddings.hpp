#pragma once
// Block embeddings: at most one record per block of the vector-search embedding made for its
// text (the backend's embedding id and the caller's hash of the text). The record goes with its
// block through the schema's cascade.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kuv/storage/query.hpp"

namespace kuv::storage {

struct BlockEmbedding {
    Uuid block_id;
    std::string embedding_id;
    std::string text_hash;
    Timestamp updated_at{};
};

// Over the blocks in notes on the identity's own boards: `indexed` counts their embedding
// records, `total` those of type word "text" with at least 30 content bytes. `indexed` can
// exceed `total` once a block is shortened or retyped.
struct EmbeddingCounts {
    std::int64_t indexed = 0;
    std::int64_t total = 0;
};

// Creates or replaces the block's record, stamped with the current time.
Result<void> upsert_block_embedding(Connection& conn, const Uuid& block_id,
                                    std::string_view embedding_id, std::string_view text_hash);
Result<std::optional<BlockEmbedding>> fetch_block_embedding(Connection& conn, const Uuid& block_id);
// Maps a vector-search hit back to its block (the first row the database returns).
Result<std::optional<Uuid>> fetch_embedding_block_id(Connection& conn,
                                                     std::string_view embedding_id);
Result<EmbeddingCounts> count_embeddings(Connection& conn, const Uuid& identity_id);

}  // namespace kuv::storage
