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
    ASSERT_TRUE(upsert_tag(pool, "work", owner, std::string("#ff0000")));
    ASSERT_TRUE(execute(pool, "UPDATE tags SET created_at = ?", at(-60)));
    ASSERT_TRUE(upsert_tag(pool, "work", owner, std::nullopt));
    ASSERT_TRUE(upsert_tag(pool, "work", other, std::string("blue")));
    ASSERT_TRUE(upsert_tag(pool, "Zebra", owner, std::nullopt));
    ASSERT_TRUE(upsert_tag(pool, "apple", owner, std::string("green")));

    auto tags = fetch_identity_tags(pool, owner);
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

    auto theirs = fetch_identity_tags(pool, other);
    ASSERT_TRUE(theirs);
    ASSERT_EQ(theirs->size(), 1u);
    EXPECT_EQ((*theirs)[0].color, "blue");
}

TEST_F(TagsDb, TagsNeedTheirIdentityAndGoWithIt) {
    auto orphan = upsert_tag(pool, "work", Uuid::new_v4(), std::nullopt);
    ASSERT_FALSE(orphan);
    EXPECT_NE(orphan.error().display().find("FOREIGN KEY"), std::string::npos);
    ASSERT_TRUE(upsert_tag(pool, "work", owner, std::nullopt));
    ASSERT_TRUE(execute(pool, "DELETE FROM identities WHERE id = ?", owner));
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 0);
}
