#include "kuv/storage/db/board_shares.hpp"

#include <gtest/gtest.h>

#include "kuv/storage/db/board_keys.hpp"
#include "kuv/storage/db/shares.hpp"
#include "note_rows.hpp"

using namespace kuv::storage;
using kuv::storage::testing::NoteRowsTest;

namespace {

class BoardSharesDb : public NoteRowsTest {
  protected:
    void SetUp() override {
        NoteRowsTest::SetUp();
        owner = add_identity("owner").to_string();
        member = add_identity("member").to_string();
        board = add_board(*Uuid::parse(owner), "regular", 0, "Projects").to_string();
    }
    std::string owner, member, board;
};

}  // namespace

TEST_F(BoardSharesDb, SharingAgainKeepsTheFirstShare) {
    ASSERT_TRUE(insert_board_share(pool, board, owner, member));
    ASSERT_TRUE(execute(pool, "UPDATE board_shares SET created_at = 'first'"));
    ASSERT_TRUE(insert_board_share(pool, board, "someone else", member));
    ASSERT_TRUE(insert_board_share(pool, board, owner, "no-identity"));

    auto shares = fetch_board_shares(pool, board);
    ASSERT_TRUE(shares) << shares.error().display();
    ASSERT_EQ(shares->size(), 2u);
    for (const auto& s : *shares) {
        EXPECT_EQ(s.board_id, board);
        if (s.shared_with_id == member) {
            EXPECT_EQ(s.created_at, "first");
            EXPECT_EQ(s.shared_with_name, "member");
        } else {
            EXPECT_EQ(s.shared_with_id, "no-identity");
            EXPECT_FALSE(s.shared_with_name);
            EXPECT_TRUE(kuv::platform::parse_rfc3339(s.created_at));
        }
    }
    EXPECT_EQ(text_of("SELECT owner_identity_id FROM board_shares WHERE shared_with_id = '" +
                      member + "'"),
              owner);
}

TEST_F(BoardSharesDb, SharingABoardThatDoesNotExistFails) {
    auto r = insert_board_share(pool, Uuid::new_v4().to_string(), owner, member);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("FOREIGN KEY"), std::string::npos) << r.error().display();
}

TEST_F(BoardSharesDb, BoardsSharedWithAMemberCarryNameAndOwner) {
    std::string orphan_board = add_board(Uuid::new_v4(), "regular", 0, "Lost").to_string();
    ASSERT_TRUE(insert_board_share(pool, board, owner, member));
    ASSERT_TRUE(insert_board_share(pool, orphan_board, "ghost", member));
    auto boards = fetch_boards_shared_with(pool, member);
    ASSERT_TRUE(boards) << boards.error().display();
    ASSERT_EQ(boards->size(), 2u);
    for (const auto& b : *boards) {
        if (b.board_id == board) {
            EXPECT_EQ(b.board_name, "Projects");
            EXPECT_EQ(b.owner_identity_id, owner);
            EXPECT_EQ(b.owner_friendly_name, "owner");
        } else {
            EXPECT_EQ(b.board_name, "Lost");
            EXPECT_EQ(b.owner_identity_id, "ghost");
            EXPECT_FALSE(b.owner_friendly_name);
        }
    }
    auto none = fetch_boards_shared_with(pool, owner);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(BoardSharesDb, RemovingAShareCountsWhatWentAway) {
    ASSERT_TRUE(insert_board_share(pool, board, owner, member));
    auto first = remove_board_share(pool, board, member);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 1u);
    auto second = remove_board_share(pool, board, member);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 0u);
}

TEST_F(BoardSharesDb, RevokingNoteSharesOfABoardKeepsEverythingElse) {
    std::string here = add_note(*Uuid::parse(board)).to_string();
    std::string other_board = add_board(*Uuid::parse(owner)).to_string();
    std::string there = add_note(*Uuid::parse(other_board)).to_string();
    std::string third = add_identity("third").to_string();
    ASSERT_TRUE(insert_board_share(pool, board, owner, member));
    ASSERT_TRUE(upsert_board_key(pool, board, member, Bytes{1}));
    ASSERT_TRUE(upsert_note_share(pool, here, owner, member, std::nullopt, "write"));
    ASSERT_TRUE(upsert_note_share(pool, here, member, member, Bytes{2}, "delete"));
    ASSERT_TRUE(upsert_note_share(pool, here, owner, third, std::nullopt, "read"));
    ASSERT_TRUE(upsert_note_share(pool, there, owner, member, std::nullopt, "read"));

    ASSERT_TRUE(remove_board_note_shares(pool, member, board));
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_shares WHERE shared_with_id = '" + member + "'"), 1);
    EXPECT_EQ(text_of("SELECT note_id FROM note_shares WHERE shared_with_id = '" + member + "'"),
              there);
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_shares WHERE shared_with_id = '" + third + "'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM board_shares"), 1);
    auto key = has_board_key(pool, board, member);
    ASSERT_TRUE(key);
    EXPECT_TRUE(*key);
}

TEST_F(BoardSharesDb, OwnershipAndAccessOfABoard) {
    std::string stranger = add_identity("stranger").to_string();
    ASSERT_TRUE(insert_board_share(pool, board, owner, member));
    struct Case {
        std::string board, who;
        bool owns, accesses;
    } cases[] = {
        {board, owner, true, true},         {board, member, false, true},
        {board, stranger, false, false},    {Uuid::new_v4().to_string(), owner, false, false},
        {board, owner + " ", false, false},
    };
    for (const auto& c : cases) {
        auto owns = is_board_owner(pool, c.board, c.who);
        auto accesses = can_access_board(pool, c.board, c.who);
        ASSERT_TRUE(owns && accesses);
        EXPECT_EQ(*owns, c.owns) << c.who;
        EXPECT_EQ(*accesses, c.accesses) << c.who;
    }
}
