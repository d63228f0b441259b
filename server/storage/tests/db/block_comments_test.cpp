/*
 * Exercises storing, listing, counting and removing comments on blocks against a real migrated
 * database. Tests build a comment value in memory, insert it through the pool, then read it back
 * singly, as a block's list or as per-note counts. The last test damages stored columns with raw
 * SQL to check that reads report the column instead of returning a half-read comment.
 */
#include "kuv/storage/db/block_comments.hpp"

#include <gtest/gtest.h>

#include <map>

#include "block_rows.hpp"

using namespace kuv::storage;
using kuv::storage::testing::BlockRowsTest;
using kuv::storage::testing::names_column;

namespace {

class BlockCommentsDb : public BlockRowsTest {
  protected:
    // Builds the value without storing it; a row exists once the test passes it to
    // insert_block_comment. Both times start equal, so a test that cares about updated_at sets it
    // afterwards.
    BlockComment comment_on(const Uuid& block_id, Timestamp t, std::string text = "hi") {
        return {Uuid::new_v4(), block_id, owner, kuv::platform::to_bytes(text), t, t};
    }
};

}  // namespace

TEST_F(BlockCommentsDb, CommentsListOldestFirstAndRemoveById) {
    Block b = add_block(std::nullopt, 1.0);
    BlockComment late = comment_on(b.id, at(30), "late");
    BlockComment early = comment_on(b.id, at(10), "early");
    BlockComment mid = comment_on(b.id, at(20.5), "mid");
    // Later than each creation time here, so sorting by updated_at would put mid last instead of
    // at index 1.
    mid.updated_at = at(40);
    for (const auto* c : {&late, &early, &mid}) ASSERT_TRUE(pool.run(insert_block_comment, *c));

    auto list = pool.run(fetch_block_comments, b.id);
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(list->at(0).id, early.id);
    EXPECT_EQ(list->at(1).id, mid.id);
    EXPECT_EQ(list->at(2).id, late.id);
    EXPECT_EQ(list->at(1).author_id, owner);
    EXPECT_EQ(list->at(1).content, kuv::platform::to_bytes("mid"));
    EXPECT_EQ(list->at(1).updated_at, at(40));

    auto one = pool.run(fetch_block_comment, mid.id);
    ASSERT_TRUE(one);
    ASSERT_TRUE(*one);
    EXPECT_EQ((*one)->block_id, b.id);

    ASSERT_TRUE(pool.run(remove_block_comment, mid.id));
    EXPECT_TRUE(pool.run(remove_block_comment, mid.id)) << "removing what is gone succeeds";
    auto gone = pool.run(fetch_block_comment, mid.id);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    EXPECT_EQ(pool.run(fetch_block_comments, b.id)->size(), 2u);

    auto orphan = pool.run(insert_block_comment, comment_on(Uuid::new_v4(), at(0)));
    ASSERT_FALSE(orphan) << "a block that does not exist";
    EXPECT_EQ(orphan.error().kind(), StorageError::Kind::Database);
}

TEST_F(BlockCommentsDb, CountsListOnlyCommentedBlocksOfTheNote) {
    Block a = add_block(std::nullopt, 1.0);
    Block b = add_block(std::nullopt, 2.0);
    add_block(std::nullopt, 3.0);  // no comments
    // Same board but another note, so a count confined to the board instead of the note would pick
    // this block up.
    Block elsewhere = add_block_in(add_note(board), std::nullopt, 1.0);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pool.run(insert_block_comment, comment_on(a.id, at(i))));
    ASSERT_TRUE(pool.run(insert_block_comment, comment_on(b.id, at(0))));
    ASSERT_TRUE(pool.run(insert_block_comment, comment_on(elsewhere.id, at(0))));

    auto counts = pool.run(fetch_comment_counts, note);
    ASSERT_TRUE(counts) << counts.error().display();
    std::map<Uuid, std::int64_t> got;
    for (const auto& c : *counts) got[c.block_id] = c.count;
    // The uncommented third block has no entry at all, as opposed to an entry with count 0.
    EXPECT_EQ(got, (std::map<Uuid, std::int64_t>{{a.id, 3}, {b.id, 1}}));

    auto none = pool.run(fetch_comment_counts, add_note(board));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(BlockCommentsDb, BadColumnsFailNamingTheColumn) {
    Block b = add_block(std::nullopt, 1.0);
    struct Case {
        const char* set;
        const char* column;
    } cases[] = {
        {"author_id = 'someone'", "author_id"},
        {"updated_at = 'later'", "updated_at"},
        {"content = 'plain text'", "content"},
    };
    for (const auto& c : cases) {
        // Starts each case from an empty table; damage left by the previous case could otherwise
        // be the column that the error names.
        ASSERT_TRUE(pool.run(execute, "DELETE FROM block_comments"));
        BlockComment k = comment_on(b.id, at(1));
        ASSERT_TRUE(pool.run(insert_block_comment, k));
        ASSERT_TRUE(pool.run(execute, std::string("UPDATE block_comments SET ") + c.set));
        // One unreadable row fails the whole list; it is not skipped.
        auto list = pool.run(fetch_block_comments, b.id);
        ASSERT_FALSE(list) << c.set;
        EXPECT_TRUE(names_column(list.error(), c.column));
        auto one = pool.run(fetch_block_comment, k.id);
        ASSERT_FALSE(one) << c.set;
        EXPECT_TRUE(names_column(one.error(), c.column));
    }
}
