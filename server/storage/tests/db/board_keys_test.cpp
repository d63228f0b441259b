/*
 * Checks that a board key is one row per board and member, replaced on a second store, and that
 * its functions work without a matching board row.
 */
#include "kuv/storage/db/board_keys.hpp"

#include <gtest/gtest.h>

#include "note_rows.hpp"

using namespace kuv::storage;
using kuv::storage::testing::NoteRowsTest;

namespace {

class BoardKeysDb : public NoteRowsTest {
  protected:
    std::string owner = "owner-id", member = "member-id";
};

}  // namespace

TEST_F(BoardKeysDb, BoardKeysAreReplacedWholeAndNeedNoBoard) {
    std::string nowhere = Uuid::new_v4().to_string();  // no board row: accepted
    ASSERT_TRUE(pool.run(upsert_board_key, nowhere, member, Bytes{1, 2}));
    // Plants a marker time, so the later check shows that replacing a key renews created_at too.
    ASSERT_TRUE(pool.run(execute, "UPDATE board_keys SET created_at = 'then'"));
    ASSERT_TRUE(pool.run(upsert_board_key, nowhere, member, Bytes{3}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM board_keys"), 1);
    EXPECT_NE(text_of("SELECT created_at FROM board_keys"), "then");
    auto key = pool.run(fetch_board_key, nowhere, member);
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(**key, Bytes{3});

    // The stored key belongs to another member, so a lookup by board alone would wrongly find it.
    auto missing = pool.run(fetch_board_key, nowhere, owner);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    auto has = pool.run(has_board_key, nowhere, owner);
    ASSERT_TRUE(has);
    EXPECT_FALSE(*has);

    ASSERT_TRUE(pool.run(remove_board_key, nowhere, member));
    ASSERT_TRUE(pool.run(remove_board_key, nowhere, member));  // no row: no error
    auto gone = pool.run(has_board_key, nowhere, member);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}
