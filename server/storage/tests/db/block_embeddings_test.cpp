/*
 * Checks the record that ties a block to its embedding: writing it, finding it from either side,
 * and counting coverage for an identity. A block holds at most one record, so a second upsert
 * overwrites the first and the old embedding id stops resolving. The counting test sets up blocks
 * that differ in length, type, note and owner, so that each filter has a block it must drop.
 */
#include "kuv/storage/db/block_embeddings.hpp"

#include <gtest/gtest.h>

#include "block_rows.hpp"

using namespace kuv::storage;
using kuv::storage::testing::BlockRowsTest;
using kuv::storage::testing::names_column;

namespace {

using BlockEmbeddingsDb = BlockRowsTest;

}  // namespace

TEST_F(BlockEmbeddingsDb, UpsertKeepsOneRecordPerBlockWithTheLatestValues) {
    Block b = add_block(std::nullopt, 1.0);
    auto none = pool.run(fetch_block_embedding, b.id);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    auto before = kuv::platform::now_utc();
    ASSERT_TRUE(pool.run(upsert_block_embedding, b.id, "emb-1", "hash-1"));
    auto first = pool.run(fetch_block_embedding, b.id);
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_TRUE(*first);
    EXPECT_EQ((*first)->block_id, b.id);
    EXPECT_EQ((*first)->embedding_id, "emb-1");
    EXPECT_EQ((*first)->text_hash, "hash-1");
    EXPECT_GE((*first)->updated_at, before);

    // Moves the stored time back to the fixed day in 2024. The later check against before can then
    // pass only if the second upsert writes a new time.
    ASSERT_TRUE(pool.run(execute, "UPDATE block_embeddings SET updated_at = ?", at(0)));
    ASSERT_TRUE(pool.run(upsert_block_embedding, b.id, "emb-2", "hash-2"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM block_embeddings"), 1);
    auto second = **pool.run(fetch_block_embedding, b.id);
    EXPECT_EQ(second.embedding_id, "emb-2");
    EXPECT_EQ(second.text_hash, "hash-2");
    EXPECT_GE(second.updated_at, before);

    auto hit = pool.run(fetch_embedding_block_id, "emb-2");
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, b.id);
    auto miss = pool.run(fetch_embedding_block_id, "emb-1");
    ASSERT_TRUE(miss);
    EXPECT_FALSE(*miss) << "the replaced id no longer maps";

    EXPECT_FALSE(pool.run(upsert_block_embedding, Uuid::new_v4(), "e", "h"))
        << "a block that does not exist";
}

TEST_F(BlockEmbeddingsDb, BadColumnsFailNamingTheColumn) {
    Block b = add_block(std::nullopt, 1.0);
    ASSERT_TRUE(pool.run(upsert_block_embedding, b.id, "emb", "h"));
    ASSERT_TRUE(pool.run(execute, "UPDATE block_embeddings SET updated_at = 'now-ish'"));
    auto r = pool.run(fetch_block_embedding, b.id);
    ASSERT_FALSE(r);
    EXPECT_TRUE(names_column(r.error(), "updated_at"));

    // 'b-1' matches no block, so the foreign key would refuse this update. The updated_at damage
    // from above is still in the row, yet the lookup by embedding id must complain about block_id.
    without_foreign_keys("UPDATE block_embeddings SET block_id = 'b-1'");
    auto id = pool.run(fetch_embedding_block_id, "emb");
    ASSERT_FALSE(id);
    EXPECT_TRUE(names_column(id.error(), "block_id"));
}

TEST_F(BlockEmbeddingsDb, CountsCoverTheIdentitysOwnTextBlocksOfThirtyBytesOrMore) {
    auto empty = pool.run(count_embeddings, Uuid::new_v4());
    ASSERT_TRUE(empty) << empty.error().display();
    EXPECT_EQ(empty->indexed, 0);
    EXPECT_EQ(empty->total, 0);

    // 29 and 30 bytes sit on either side of the limit for total.
    Block short_text = add_block(std::nullopt, 1.0, std::string(29, 'x'));
    Block long_text = add_block(std::nullopt, 2.0, std::string(30, 'x'));
    Block heading = add_block(std::nullopt, 3.0, std::string(40, 'x'));
    ASSERT_TRUE(
        pool.run(execute, "UPDATE blocks SET block_type = 'heading' WHERE id = ?", heading.id));
    Block elsewhere = add_block_in(add_note(board), std::nullopt, 1.0, std::string(31, 'x'));
    // Long enough and given an embedding below, so it would raise both counts if ownership were
    // ignored.
    Block foreign =
        add_block_in(add_note(add_board(Uuid::new_v4())), std::nullopt, 1.0, std::string(50, 'x'));
    for (const Block* b : {&short_text, &heading, &foreign})
        ASSERT_TRUE(pool.run(upsert_block_embedding, b->id, "e-" + b->id.to_string(), "h"));

    auto c = pool.run(count_embeddings, owner);
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_EQ(c->indexed, 2) << "the short text and the heading, whatever their type or length";
    // Of five blocks, the 29-byte one fails on length, the heading on type and the foreign one on
    // owner, which leaves two. Neither of those has an embedding, so indexed and total reach 2
    // from entirely different blocks.
    EXPECT_EQ(c->total, 2) << "the 30-byte and 31-byte text blocks";
    (void)long_text;
    (void)elsewhere;
}
