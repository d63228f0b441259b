/*
 * Exercises inserting, fetching and listing stored versions of a block against a SQLite database.
 * The fixture creates one block during set-up, and version_at builds versions that hang off it, so
 * a test chooses only the time and the content. Calls go through pool.run, or through one acquired
 * connection where many inserts share a transaction. A result has two layers: the outer one says
 * whether the query worked, the inner optional whether a row was found.
 */
#include "kuv/storage/db/block_versions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "block_rows.hpp"

using namespace kuv::storage;
using kuv::storage::testing::BlockRowsTest;
using kuv::storage::testing::names_column;

namespace {

class BlockVersionsDb : public BlockRowsTest {
  protected:
    void SetUp() override {
        // The base set-up has to run first because add_block writes through what it prepares; the
        // block must exist before any version, since a version of an unknown block is refused.
        BlockRowsTest::SetUp();
        block = add_block(std::nullopt, 1.0);
    }
    BlockVersion version_at(Timestamp t, std::string content = "c") {
        return {Uuid::new_v4(), block.id, BlockType::Text, kuv::platform::to_bytes(content),
                std::nullopt,   t};
    }
    Block block;
};

}  // namespace

TEST_F(BlockVersionsDb, InsertedVersionReadsBackById) {
    BlockVersion v{Uuid::new_v4(), block.id, BlockType::Code, {}, kuv::platform::to_bytes("meta"),
                   at(3.25)};
    ASSERT_TRUE(pool.run(insert_block_version, v));
    auto got = pool.run(fetch_block_version, v.id);
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->id, v.id);
    EXPECT_EQ((*got)->block_id, block.id);
    EXPECT_EQ((*got)->block_type, BlockType::Code);
    EXPECT_TRUE((*got)->content.empty());
    EXPECT_EQ((*got)->metadata, v.metadata);
    EXPECT_EQ((*got)->created_at, at(3.25));

    // An unknown id is a successful read holding an empty optional, not an error.
    auto none = pool.run(fetch_block_version, Uuid::new_v4());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(pool.run(insert_block_version, v)) << "a duplicate id fails";
    BlockVersion orphan = version_at(at(0));
    orphan.block_id = Uuid::new_v4();
    EXPECT_FALSE(pool.run(insert_block_version, orphan)) << "a block that does not exist";
}

TEST_F(BlockVersionsDb, ListsTheTwoHundredNewestNewestFirst) {
    // 250 versions one second apart, inserted in shuffled order so row order cannot pass for
    // time order.
    std::vector<int> order(250);
    for (int i = 0; i < 250; ++i) order[i] = i;
    // The fixed seed gives the same shuffle on every run, so a failure can be repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    {
        auto c = pool.acquire();
        ASSERT_TRUE(c);
        auto tx = Transaction::begin(**c, true);
        ASSERT_TRUE(tx);
        for (int i : order)
            ASSERT_TRUE(insert_block_version(**c, version_at(at(i), std::to_string(i))));
        ASSERT_TRUE(tx->commit());
    }
    auto list = pool.run(fetch_block_versions, block.id);
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 200u);
    // The newest is number 249 and k = 199 gives 249 - 199 = 50, so numbers 0 to 49 are the ones
    // cut off.
    for (int k = 0; k < 200; ++k) EXPECT_EQ(list->at(k).created_at, at(249 - k)) << k;
    EXPECT_EQ(list->back().content, kuv::platform::to_bytes("50"));

    auto last = pool.run(fetch_last_version_time, block.id);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, at(249));
}

TEST_F(BlockVersionsDb, TimesWithAndWithoutFractionsOrderAsTimes) {
    // Written with no fraction, three digits and six digits.
    ASSERT_TRUE(pool.run(insert_block_version, version_at(at(0.120001), "c")));
    ASSERT_TRUE(pool.run(insert_block_version, version_at(at(0), "a")));
    ASSERT_TRUE(pool.run(insert_block_version, version_at(at(0.120), "b")));
    auto list = pool.run(fetch_block_versions, block.id);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(list->at(0).content, kuv::platform::to_bytes("c"));
    EXPECT_EQ(list->at(1).content, kuv::platform::to_bytes("b"));
    EXPECT_EQ(list->at(2).content, kuv::platform::to_bytes("a"));
    EXPECT_EQ(**pool.run(fetch_last_version_time, block.id), list->at(0).created_at);
}

TEST_F(BlockVersionsDb, VersionsBelongToTheirBlockOnly) {
    Block other = add_block(std::nullopt, 2.0);
    ASSERT_TRUE(pool.run(insert_block_version, version_at(at(1))));
    auto none = pool.run(fetch_last_version_time, other.id);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto empty = pool.run(fetch_block_versions, other.id);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(BlockVersionsDb, UnknownTypeReadsAsTextAndBadTimesFailNamingTheColumn) {
    BlockVersion v = version_at(at(1));
    ASSERT_TRUE(pool.run(insert_block_version, v));
    // The stored words are lower case, so the capital makes this an unknown word, which falls back
    // to Text instead of failing the read.
    ASSERT_TRUE(
        pool.run(execute, "UPDATE block_versions SET block_type = 'Quote' WHERE id = ?", v.id));
    auto got = pool.run(fetch_block_version, v.id);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->block_type, BlockType::Text);

    ASSERT_TRUE(
        pool.run(execute, "UPDATE block_versions SET created_at = 'soon' WHERE id = ?", v.id));
    auto list = pool.run(fetch_block_versions, block.id);
    ASSERT_FALSE(list);
    EXPECT_TRUE(names_column(list.error(), "created_at"));
    auto last = pool.run(fetch_last_version_time, block.id);
    ASSERT_FALSE(last);
    EXPECT_TRUE(names_column(last.error(), "created_at"));

    // Restores a readable time first, so that the text planted in the BLOB column is the only
    // fault left to report.
    ASSERT_TRUE(pool.run(execute,
                         "UPDATE block_versions SET created_at = ?, content = 'text' WHERE id = ?",
                         at(1), v.id));
    auto one = pool.run(fetch_block_version, v.id);
    ASSERT_FALSE(one);
    EXPECT_TRUE(names_column(one.error(), "content"));
}
