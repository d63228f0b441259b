/*
 * Tests the per-identity grants on a block: giving one, changing its word, listing, removing, and
 * asking whether a block has any. A grant is keyed by block and identity, so repeating it rewrites
 * the word in the existing row. Words are checked strictly on the way in, while the list tolerates
 * broken ids and times on the way out. The has_block_permissions checks follow the table from
 * empty to two grants and back to empty.
 */
#include "kuv/storage/db/block_permissions.hpp"

#include <gtest/gtest.h>

#include "block_rows.hpp"

using namespace kuv::storage;
using kuv::storage::testing::BlockRowsTest;

namespace {

class BlockPermissionsDb : public BlockRowsTest {
  protected:
    void SetUp() override {
        BlockRowsTest::SetUp();
        block = add_block(std::nullopt, 1.0);
    }
    // Returns the word, or nullopt when there is no grant. A failed read also gives nullopt but is
    // recorded as a test failure first, so the two can be told apart in the results.
    std::optional<std::string> word_of(const Uuid& identity) {
        auto w = pool.run(fetch_block_permission, block.id, identity.to_string());
        EXPECT_TRUE(w) << w.error().display();
        return w ? *w : std::nullopt;
    }
    Block block;
};

}  // namespace

TEST_F(BlockPermissionsDb, GrantReadRewordAndRemove) {
    Uuid alice = Uuid::new_v4(), bob = Uuid::new_v4();
    auto none = pool.run(has_block_permissions, block.id);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(word_of(alice));

    auto before = kuv::platform::now_utc();
    // Alice is granted before Bob because the list is expected in order of creation, and the index
    // checks below rely on it.
    ASSERT_TRUE(pool.run(upsert_block_permission, block.id, alice, "write"));
    ASSERT_TRUE(pool.run(upsert_block_permission, block.id, bob, "read"));
    EXPECT_TRUE(*pool.run(has_block_permissions, block.id));
    EXPECT_EQ(word_of(alice), "write");
    EXPECT_EQ(word_of(bob), "read");

    auto first = pool.run(fetch_block_permissions, block.id);
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ(first->at(0).identity_id, alice) << "oldest grant first";
    EXPECT_EQ(first->at(0).block_id, block.id);
    EXPECT_EQ(first->at(0).permission, "write");
    EXPECT_GE(first->at(0).created_at, before);
    EXPECT_FALSE(first->at(0).id.is_nil());

    // A second grant for the same pair changes only the word.
    ASSERT_TRUE(pool.run(upsert_block_permission, block.id, alice, "delete"));
    auto second = pool.run(fetch_block_permissions, block.id);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 2u);
    // The same id and creation time show that the row was updated in place; deleting and inserting
    // again would give it new ones and could move Alice behind Bob.
    EXPECT_EQ(second->at(0).id, first->at(0).id);
    EXPECT_EQ(second->at(0).created_at, first->at(0).created_at);
    EXPECT_EQ(second->at(0).permission, "delete");

    ASSERT_TRUE(pool.run(remove_block_permission, block.id, alice));
    // Bob's grant remains, so the block still counts as having permissions.
    EXPECT_TRUE(*pool.run(has_block_permissions, block.id));
    ASSERT_TRUE(pool.run(remove_block_permission, block.id, bob));
    EXPECT_FALSE(*pool.run(has_block_permissions, block.id)) << "the last one removed";
    EXPECT_TRUE(pool.run(remove_block_permission, block.id, bob))
        << "removing what is gone succeeds";

    Block other = add_block(std::nullopt, 2.0);
    ASSERT_TRUE(pool.run(upsert_block_permission, other.id, alice, "read"));
    EXPECT_FALSE(*pool.run(has_block_permissions, block.id)) << "another block's grant";
    EXPECT_FALSE(pool.run(upsert_block_permission, Uuid::new_v4(), alice, "read"))
        << "a block that does not exist";
}

TEST_F(BlockPermissionsDb, AnyOtherWordIsABadPermissionAndWritesNothing) {
    // Covers wrong case, a trailing space, the empty string and words outside the set. Block and
    // identity are both valid, so the word is the sole reason for refusal.
    for (const char* w : {"Read", "WRITE", "admin", "", "read ", "none"}) {
        auto r = pool.run(upsert_block_permission, block.id, owner, w);
        ASSERT_FALSE(r) << w;
        EXPECT_EQ(r.error().kind(), StorageError::Kind::Database);
        EXPECT_EQ(r.error().display(), "database error: bad permission");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM block_permissions"), 0);
    // The grant is refused before any statement: even a block that does not exist gives it.
    auto r = pool.run(upsert_block_permission, Uuid::new_v4(), owner, "owner");
    ASSERT_FALSE(r);
    // detail() holds the bare message; display() puts "database error: " in front of it, as the
    // loop above shows.
    EXPECT_EQ(r.error().detail(), "bad permission");
}

TEST_F(BlockPermissionsDb, OneRowPerBlockAndIdentity) {
    ASSERT_TRUE(pool.run(upsert_block_permission, block.id, owner, "read"));
    ASSERT_TRUE(pool.run(upsert_block_permission, block.id, owner, "read"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM block_permissions"), 1);
    // Goes around the upsert with a fresh id and another word, so that only the pair of block and
    // identity repeats.
    auto dup = pool.run(execute,
                        "INSERT INTO block_permissions (id, block_id, identity_id, permission, "
                        "created_at) VALUES (?, ?, ?, 'write', ?)",
                        Uuid::new_v4(), block.id, owner, at(0));
    EXPECT_FALSE(dup) << "the table's own UNIQUE rule";
}

TEST_F(BlockPermissionsDb, ListReadsBrokenIdsAndTimesLeniently) {
    ASSERT_TRUE(pool.run(upsert_block_permission, block.id, owner, "read"));
    // block_id is left intact, since the list finds its rows by it.
    ASSERT_TRUE(pool.run(execute,
                         "UPDATE block_permissions SET id = 'row-1', identity_id = 'someone', "
                         "created_at = 'long ago'"));
    auto before = kuv::platform::now_utc();
    auto list = pool.run(fetch_block_permissions, block.id);
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 1u);
    // Ids that can't be parsed become nil and the row is still returned, so one broken grant
    // doesn't hide the rest of the list.
    EXPECT_TRUE(list->at(0).id.is_nil());
    EXPECT_TRUE(list->at(0).identity_id.is_nil());
    EXPECT_EQ(list->at(0).block_id, block.id);
    EXPECT_EQ(list->at(0).permission, "read");
    EXPECT_GE(list->at(0).created_at, before) << "an unreadable time reads as the time of reading";

    // The single-word read takes the identity id as text, unparsed.
    auto w = pool.run(fetch_block_permission, block.id, "someone");
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, "read");
}
