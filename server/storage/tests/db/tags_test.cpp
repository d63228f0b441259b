/*
 * Runs the tag upsert and the per-identity listing against a real database, with one identity made
 * before each test to own the tags. A tag is told apart by its name and its identity together, and
 * its row depends on that identity's row.
 */
#include "kuv/storage/db/tags.hpp"

#include <gtest/gtest.h>

#include "note_rows.hpp"

using namespace kuv::storage;
using kuv::storage::testing::NoteRowsTest;

namespace {

class TagsDb : public NoteRowsTest {
  protected:
    void SetUp() override {
        NoteRowsTest::SetUp();
        owner = add_identity("owner");
    }
    Uuid owner;
};

}  // namespace

TEST_F(TagsDb, TagUpsertKeepsTheFirstTimeAndReplacesTheColour) {
    Uuid other = add_identity("other");
    ASSERT_TRUE(pool.run(upsert_tag, "work", owner, std::string("#ff0000")));
    // No WHERE is needed, as this is the sole tag so far. Moving its time lets the check below
    // tell a kept created_at from one written again by the next upsert.
    ASSERT_TRUE(pool.run(execute, "UPDATE tags SET created_at = ?", at(-60)));
    // A missing colour is written too: it clears "#ff0000" and does not leave it standing.
    ASSERT_TRUE(pool.run(upsert_tag, "work", owner, std::nullopt));
    ASSERT_TRUE(pool.run(upsert_tag, "work", other, std::string("blue")));
    ASSERT_TRUE(pool.run(upsert_tag, "Zebra", owner, std::nullopt));
    ASSERT_TRUE(pool.run(upsert_tag, "apple", owner, std::string("green")));

    auto tags = pool.run(fetch_identity_tags, owner);
    ASSERT_TRUE(tags) << tags.error().display();
    ASSERT_EQ(tags->size(), 3u);
    // Binary order: capitals first.
    EXPECT_EQ((*tags)[0].name, "Zebra");
    EXPECT_EQ((*tags)[1].name, "apple");
    EXPECT_EQ((*tags)[1].color, "green");
    EXPECT_EQ((*tags)[2].name, "work");
    EXPECT_FALSE((*tags)[2].color);
    EXPECT_EQ((*tags)[2].created_at, at(-60));
    EXPECT_EQ((*tags)[2].identity_id, owner);

    auto theirs = pool.run(fetch_identity_tags, other);
    ASSERT_TRUE(theirs);
    ASSERT_EQ(theirs->size(), 1u);
    EXPECT_EQ((*theirs)[0].color, "blue");
}

TEST_F(TagsDb, TagsNeedTheirIdentityAndGoWithIt) {
    // The random id has no identities row, so the foreign key refuses the insert.
    auto orphan = pool.run(upsert_tag, "work", Uuid::new_v4(), std::nullopt);
    ASSERT_FALSE(orphan);
    EXPECT_NE(orphan.error().display().find("FOREIGN KEY"), std::string::npos);
    ASSERT_TRUE(pool.run(upsert_tag, "work", owner, std::nullopt));
    ASSERT_TRUE(pool.run(execute, "DELETE FROM identities WHERE id = ?", owner));
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 0);
}
