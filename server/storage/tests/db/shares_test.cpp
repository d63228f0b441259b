#include "kuv/storage/db/shares.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/permissions.hpp"
#include "note_rows.hpp"

using namespace kuv::storage;
using kuv::storage::testing::NoteRowsTest;

namespace {

// An owner with a board and a note on it, a friend and a stranger.
class SharesDb : public NoteRowsTest {
  protected:
    void SetUp() override {
        NoteRowsTest::SetUp();
        owner = add_identity("owner").to_string();
        friend_ = add_identity("friend").to_string();
        stranger = add_identity("stranger").to_string();
        board = add_board(*Uuid::parse(owner)).to_string();
        note = add_note(*Uuid::parse(board)).to_string();
    }
    void share(const std::string& with, const std::string& word,
               std::optional<Bytes> dek = Bytes{7}) {
        ASSERT_TRUE(upsert_note_share(pool, note, owner, with, dek, word));
    }
    void member(const std::string& who) {
        ASSERT_TRUE(insert_board_share(pool, board, owner, who));
    }
    std::string owner, friend_, stranger, board, note;
};

}  // namespace

TEST(PermissionLevels, HeldWordsCoverOnlyTheSameOrLowerLevel) {
    struct Case {
        const char* held;
        const char* needed;
        bool covers;
    } cases[] = {
        {"read", "read", true},
        {"write", "read", true},
        {"delete", "read", true},
        {"write", "write", true},
        {"delete", "write", true},
        {"delete", "delete", true},
        {"read", "write", false},
        {"write", "delete", false},
        {"none", "read", false},
        {"read", "none", false},
        {"", "", false},
        {"", "read", false},
        {"DELETE", "delete", false},
        {"read ", "read", false},
        {"admin", "read", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(permission_covers(c.held, c.needed), c.covers) << c.held << " / " << c.needed;
    for (auto level : {PermissionLevel::Read, PermissionLevel::Write, PermissionLevel::Delete})
        EXPECT_EQ(parse_permission_level(permission_word(level)), level);
    EXPECT_EQ(permission_word(PermissionLevel::None), kNoPermission);
    EXPECT_FALSE(parse_permission_level(kNoPermission));
    EXPECT_FALSE(parse_permission_level("Read"));
}

TEST_F(SharesDb, TheBoardOfANoteIsItsStoredText) {
    auto found = fetch_note_board_id(pool, note);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, board);
    auto missing = fetch_note_board_id(pool, Uuid::new_v4().to_string());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST_F(SharesDb, SharingAgainReplacesTheRowWhole) {
    share(friend_, "read", Bytes{1});
    ASSERT_TRUE(execute(pool, "UPDATE note_shares SET created_at = 'then'"));
    ASSERT_TRUE(upsert_note_share(pool, note, stranger, friend_, Bytes{2, 3}, "write"));
    auto shares = fetch_note_shares(pool, note);
    ASSERT_TRUE(shares) << shares.error().display();
    ASSERT_EQ(shares->size(), 1u);
    const NoteShare& s = shares->front();
    EXPECT_EQ(s.note_id, note);
    EXPECT_EQ(s.owner_identity_id, stranger);
    EXPECT_EQ(s.shared_with_id, friend_);
    EXPECT_EQ(s.encrypted_dek, (Bytes{2, 3}));
    EXPECT_EQ(s.permission, "write");
    EXPECT_NE(s.created_at, "then");
    EXPECT_TRUE(kuv::platform::parse_rfc3339(s.created_at));
}

TEST_F(SharesDb, AShareWithoutKeyIsListedButHasNoDataKey) {
    share(friend_, "read", std::nullopt);
    auto dek = fetch_note_dek(pool, note, friend_);
    ASSERT_TRUE(dek);
    EXPECT_FALSE(*dek);
    auto none = fetch_note_dek(pool, note, stranger);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto shares = fetch_note_shares(pool, note);
    ASSERT_TRUE(shares);
    ASSERT_EQ(shares->size(), 1u);
    EXPECT_FALSE(shares->front().encrypted_dek);

    share(stranger, "read", Bytes{4, 5});
    auto key = fetch_note_dek(pool, note, stranger);
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(**key, (Bytes{4, 5}));
    auto word = fetch_note_share_permission(pool, note, stranger);
    ASSERT_TRUE(word && *word);
    EXPECT_EQ(**word, "read");
    auto no_word = fetch_note_share_permission(pool, note, owner);
    ASSERT_TRUE(no_word);
    EXPECT_FALSE(*no_word);
}

TEST_F(SharesDb, SharingANoteThatDoesNotExistFails) {
    auto r =
        upsert_note_share(pool, Uuid::new_v4().to_string(), owner, friend_, std::nullopt, "read");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("FOREIGN KEY"), std::string::npos) << r.error().display();
}

TEST_F(SharesDb, NotesSharedWithARecipientCarryOwnerNameAndSnippet) {
    struct Case {
        const char* content;  // SQL literal
        std::optional<std::string> snippet;
    } cases[] = {
        {"X'6869'", "hi"},           {"X''", std::nullopt},
        {"X'C328'", std::nullopt},    // broken two-byte sequence
        {"X'EDA080'", std::nullopt},  // a surrogate
        {"X'C3A9'", "\xC3\xA9"},      // é
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(execute(
            pool, std::string("UPDATE notes SET content = ") + c.content + " WHERE id = ?", note));
        share(friend_, "read");
        auto shared = fetch_notes_shared_with(pool, friend_);
        ASSERT_TRUE(shared) << shared.error().display();
        ASSERT_EQ(shared->size(), 1u);
        EXPECT_EQ(shared->front().snippet, c.snippet) << c.content;
    }
    // The friend's own key row of another owner's note; the owner has no identity row.
    std::string foreign_note = add_note(add_board(Uuid::new_v4())).to_string();
    ASSERT_TRUE(upsert_note_share(pool, foreign_note, friend_, friend_, std::nullopt, "delete"));
    ASSERT_TRUE(upsert_note_share(pool, foreign_note, "ghost", stranger, std::nullopt, "read"));

    auto shared = fetch_notes_shared_with(pool, friend_);
    ASSERT_TRUE(shared);
    ASSERT_EQ(shared->size(), 2u);
    std::sort(shared->begin(), shared->end(), [&](const SharedNote& a, const SharedNote& b) {
        return a.note_id == note && b.note_id != note;
    });
    EXPECT_EQ((*shared)[0].note_id, note);
    EXPECT_EQ((*shared)[0].board_id, board);
    EXPECT_EQ((*shared)[0].note_type, "voice");
    EXPECT_EQ((*shared)[0].owner_identity_id, owner);
    EXPECT_EQ((*shared)[0].owner_friendly_name, "owner");
    EXPECT_EQ((*shared)[0].encrypted_dek, Bytes{7});
    EXPECT_EQ((*shared)[1].note_id, foreign_note);
    EXPECT_EQ((*shared)[1].owner_friendly_name, "friend");
    auto ghost = fetch_notes_shared_with(pool, stranger);
    ASSERT_TRUE(ghost);
    ASSERT_EQ(ghost->size(), 1u);
    EXPECT_FALSE(ghost->front().owner_friendly_name);
}

TEST_F(SharesDb, SharedNoteIdListsOfABoard) {
    std::string second = add_note(*Uuid::parse(board)).to_string();
    std::string own_only = add_note(*Uuid::parse(board)).to_string();
    add_note(*Uuid::parse(board));  // never shared
    std::string elsewhere = add_note(add_board(*Uuid::parse(owner))).to_string();
    share(friend_, "read");
    share(stranger, "write");
    ASSERT_TRUE(upsert_note_share(pool, second, owner, friend_, std::nullopt, "read"));
    ASSERT_TRUE(upsert_note_share(pool, own_only, owner, owner, Bytes{1}, "delete"));
    ASSERT_TRUE(upsert_note_share(pool, elsewhere, owner, friend_, std::nullopt, "read"));

    auto by_owner = list_owner_shared_note_ids(pool, board, owner);
    ASSERT_TRUE(by_owner) << by_owner.error().display();
    std::sort(by_owner->begin(), by_owner->end());
    std::vector<std::string> want{note, second, own_only};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(*by_owner, want);  // each note once, however many recipients

    auto for_friend = list_recipient_shared_note_ids(pool, board, friend_);
    ASSERT_TRUE(for_friend);
    EXPECT_EQ(*for_friend, (std::set<std::string>{note, second}));
    auto for_nobody = list_recipient_shared_note_ids(pool, board, "nobody");
    ASSERT_TRUE(for_nobody);
    EXPECT_TRUE(for_nobody->empty());
}

TEST_F(SharesDb, RemovingAShareLeavesTheOthers) {
    share(friend_, "read");
    share(stranger, "read");
    ASSERT_TRUE(remove_note_share(pool, note, friend_));
    ASSERT_TRUE(remove_note_share(pool, note, friend_));  // no row: no error
    auto shares = fetch_note_shares(pool, note);
    ASSERT_TRUE(shares);
    ASSERT_EQ(shares->size(), 1u);
    EXPECT_EQ(shares->front().shared_with_id, stranger);
}
