/*
 * Records which embedding belongs to a block, along with a text hash and the time of the last
 * write. There is one row per block, found either from the block or from the embedding id. A
 * separate count compares how many blocks of an identity have a row with how many qualify by type
 * and length.
 */
#include "kuv/storage/db/block_embeddings.hpp"

#include "done.hpp"

namespace kuv::storage {
namespace {
using detail::done;
}  // namespace

// ON CONFLICT relies on block_id being unique in the table. A second write for the same block
// overwrites the embedding id, hash and time in place, so a caller that still needs the previous
// embedding id must read it beforehand.
Result<void> upsert_block_embedding(Connection& conn, const Uuid& block_id,
                                    std::string_view embedding_id, std::string_view text_hash) {
    auto now = platform::now_utc();
    return done(execute(conn,
                        "INSERT INTO block_embeddings (block_id, embedding_id, text_hash, "
                        "updated_at)\n             VALUES (?, ?, ?, ?)\n"
                        "             ON CONFLICT(block_id) DO UPDATE SET\n"
                        "               embedding_id = excluded.embedding_id,\n"
                        "               text_hash = excluded.text_hash,\n"
                        "               updated_at = excluded.updated_at",
                        block_id, embedding_id, text_hash, now));
}

Result<std::optional<BlockEmbedding>> fetch_block_embedding(Connection& conn,
                                                            const Uuid& block_id) {
    // The block id is taken from the argument, since the WHERE clause already pins it. The capture
    // by reference holds because the reader runs within this call.
    auto read = [&block_id](const Row& row) -> Result<BlockEmbedding> {
        RowReader r(row);
        BlockEmbedding e{block_id, r.text("embedding_id"), r.text("text_hash"),
                         r.time("updated_at")};
        return r.finish(std::move(e));
    };
    return fetch_optional(conn, "SELECT * FROM block_embeddings WHERE block_id = ?", read,
                          block_id);
}

// The reverse lookup of fetch_block_embedding. An embedding id without a row gives an empty
// optional, not an error.
Result<std::optional<Uuid>> fetch_embedding_block_id(Connection& conn,
                                                     std::string_view embedding_id) {
    auto read = [](const Row& row) -> Result<Uuid> {
        RowReader r(row);
        Uuid id = r.uuid("block_id");
        return r.finish(std::move(id));
    };
    return fetch_optional(conn, "SELECT block_id FROM block_embeddings WHERE embedding_id = ?",
                          read, embedding_id);
}

// The two numbers follow different rules. The first counts embedding rows whatever the block's
// type or length; the second counts only text blocks with a LENGTH of at least 30, so 29 is left
// out and 30 is in. A block cut from 40 characters to 10 while its row remains still adds to
// indexed but not to total, so indexed can exceed total.
Result<EmbeddingCounts> count_embeddings(Connection& conn, const Uuid& identity_id) {
    auto read = [](const Row& row) -> Result<EmbeddingCounts> {
        RowReader r(row);
        EmbeddingCounts c{r.i64("indexed"), r.i64("total")};
        return r.finish(std::move(c));
    };
    // The identity is bound twice because each subquery has its own placeholder. An identity
    // without boards gets a row of two zeros.
    auto v =
        fetch_optional(conn,
                       "SELECT\n"
                       "               (SELECT COUNT(*) FROM block_embeddings be\n"
                       "                  JOIN blocks bk ON bk.id = be.block_id\n"
                       "                  JOIN notes  n  ON n.id  = bk.note_id\n"
                       "                  JOIN boards b  ON b.id  = n.board_id\n"
                       "                 WHERE b.identity_id = ?) AS indexed,\n"
                       "               (SELECT COUNT(*) FROM blocks bk\n"
                       "                  JOIN notes  n  ON n.id  = bk.note_id\n"
                       "                  JOIN boards b  ON b.id  = n.board_id\n"
                       "                 WHERE b.identity_id = ? AND bk.block_type = 'text' AND "
                       "LENGTH(bk.content) >= 30) AS total",
                       read, identity_id, identity_id);
    if (!v) return std::unexpected(v.error());
    return v->value_or(EmbeddingCounts{});  // the statement always yields its one row
}

}  // namespace kuv::storage
