/*
 * Checks sharing a board with other identities and the questions asked of those shares: who holds
 * one, which boards reach a member, and who owns or may open a board. The storage functions here
 * take ids as strings, so set-up turns the generated Uuids into text, and they are parsed back
 * where a fixture helper wants a Uuid. Each test starts with an owner, a member and a board, but
 * no share. A share whose identity has no row is still listed, with its name left empty.
 */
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
        // The owner is added before the board because the board needs its id.
        owner = add_identity("owner").to_string();
        member = add_identity("member").to_string();
        board = add_board(*Uuid::parse(owner), "regular", 0, "Projects").to_string();
    }
    std::string owner, member, board;
};

}  // namespace

TEST_F(BoardSharesDb, SharingAgainKeepsTheFirstShare) {
    ASSERT_TRUE(pool.run(insert_board_share, board, owner, member));
    // A marker in place of the time makes any overwrite by the second share visible.
    ASSERT_TRUE(pool.run(execute, "UPDATE board_shares SET created_at = 'first'"));
    // Same board and member under another owner: the call succeeds but the stored row, owner
    // included, stays as it was.
    ASSERT_TRUE(pool.run(insert_board_share, board, "someone else", member));
    ASSERT_TRUE(pool.run(insert_board_share, board, owner, "no-identity"));

    auto shares = pool.run(fetch_board_shares, board);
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
    auto r = pool.run(insert_board_share, Uuid::new_v4().to_string(), owner, member);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("FOREIGN KEY"), std::string::npos) << r.error().display();
}

TEST_F(BoardSharesDb, BoardsSharedWithAMemberCarryNameAndOwner) {
    std::string orphan_board = add_board(Uuid::new_v4(), "regular", 0, "Lost").to_string();
    ASSERT_TRUE(pool.run(insert_board_share, board, owner, member));
    // The board row's owner is a random id while the share says ghost, so the check below proves
    // that the owner reported comes from the share.
    ASSERT_TRUE(pool.run(insert_board_share, orphan_board, "ghost", member));
    auto boards = pool.run(fetch_boards_shared_with, member);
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
    auto none = pool.run(fetch_boards_shared_with, owner);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(BoardSharesDb, RemovingAShareCountsWhatWentAway) {
    ASSERT_TRUE(pool.run(insert_board_share, board, owner, member));
    auto first = pool.run(remove_board_share, board, member);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 1u);
    auto second = pool.run(remove_board_share, board, member);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 0u);
}

TEST_F(BoardSharesDb, RevokingNoteSharesOfABoardKeepsEverythingElse) {
    std::string here = add_note(*Uuid::parse(board)).to_string();
    std::string other_board = add_board(*Uuid::parse(owner)).to_string();
    std::string there = add_note(*Uuid::parse(other_board)).to_string();
    std::string third = add_identity("third").to_string();
    ASSERT_TRUE(pool.run(insert_board_share, board, owner, member));
    ASSERT_TRUE(pool.run(upsert_board_key, board, member, Bytes{1}));
    ASSERT_TRUE(pool.run(upsert_note_share, here, owner, member, std::nullopt, "write"));
    // This one names the member as owner and has its own key; it must go too, as only the
    // recipient and the board decide.
    ASSERT_TRUE(pool.run(upsert_note_share, here, member, member, Bytes{2}, "delete"));
    ASSERT_TRUE(pool.run(upsert_note_share, here, owner, third, std::nullopt, "read"));
    // On another board, so this is the one share of the member that has to survive.
    ASSERT_TRUE(pool.run(upsert_note_share, there, owner, member, std::nullopt, "read"));

    // The member comes first here and the board second, the reverse of remove_board_share; both
    // are strings, so a swap would still compile.
    ASSERT_TRUE(pool.run(remove_board_note_shares, member, board));
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_shares WHERE shared_with_id = '" + member + "'"), 1);
    EXPECT_EQ(text_of("SELECT note_id FROM note_shares WHERE shared_with_id = '" + member + "'"),
              there);
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_shares WHERE shared_with_id = '" + third + "'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM board_shares"), 1);
    auto key = pool.run(has_board_key, board, member);
    ASSERT_TRUE(key);
    EXPECT_TRUE(*key);
}

TEST_F(BoardSharesDb, OwnershipAndAccessOfABoard) {
    std::string stranger = add_identity("stranger").to_string();
    ASSERT_TRUE(pool.run(insert_board_share, board, owner, member));
    // The member reaches the board without owning it. An unknown board gives false and not an
    // error, even for a known identity.
    struct Case {
        std::string board, who;
        bool owns, accesses;
    } cases[] = {
        {board, owner, true, true},         {board, member, false, true},
        {board, stranger, false, false},    {Uuid::new_v4().to_string(), owner, false, false},
        {board, owner + " ", false, false},
    };
    // The case with a space after the owner's id shows that ids are compared exactly.
    for (const auto& c : cases) {
        auto owns = pool.run(is_board_owner, c.board, c.who);
        auto accesses = pool.run(can_access_board, c.board, c.who);
        ASSERT_TRUE(owns && accesses);
        EXPECT_EQ(*owns, c.owns) << c.who;
        EXPECT_EQ(*accesses, c.accesses) << c.who;
    }
}
