/*
 * Compares permission words and stores, replaces, reads and removes the shares of a note, checking
 * each against a database. The permission test is pure and needs no fixture; the others start from
 * the base fixture's board and note and add rows with share() or upsert_note_share. A share is one
 * row for a note and a recipient, carrying the owner's id, an optional data key and a permission
 * word. Lookups that find nothing succeed with an empty value, so the tests check the result first
 * and the value inside it second.
 */
#include "kuv/storage/db/shares.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/permissions.hpp"
#include "note_rows.hpp"

using namespace kuv::storage;
using kuv::storage::testing::SharedNoteTest;

namespace {

class SharesDb : public SharedNoteTest {
  protected:
    void member(const std::string& who) {
        ASSERT_TRUE(pool.run(insert_board_share, board, owner, who));
    }
};

}  // namespace

// The levels rise from read through write to delete, and a held word covers its own level and
// those below. Words must match exactly: another case, a trailing space or an unknown word covers
// nothing, and "none" and the empty string fail on either side, even the empty string against
// itself.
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
    // None has a word but does not parse back, so the round trip above holds for the three real
    // levels only.
    EXPECT_FALSE(parse_permission_level(kNoPermission));
    EXPECT_FALSE(parse_permission_level("Read"));
}

TEST_F(SharesDb, TheBoardOfANoteIsItsStoredText) {
    auto found = pool.run(fetch_note_board_id, note);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, board);
    auto missing = pool.run(fetch_note_board_id, Uuid::new_v4().to_string());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST_F(SharesDb, SharingAgainReplacesTheRowWhole) {
    share(friend_, "read", Bytes{1});
    // A marker that no clock would write: if the second share kept the old creation time, it would
    // still read 'then' below.
    ASSERT_TRUE(pool.run(execute, "UPDATE note_shares SET created_at = 'then'"));
    // Same note and recipient, but another owner, key and permission, so a column left out of the
    // replacement would show.
    ASSERT_TRUE(pool.run(upsert_note_share, note, stranger, friend_, Bytes{2, 3}, "write"));
    auto shares = pool.run(fetch_note_shares, note);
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
    auto dek = pool.run(fetch_note_dek, note, friend_);
    ASSERT_TRUE(dek);
    EXPECT_FALSE(*dek);
    // A share without a key and no share at all give the same empty answer here; only the list of
    // shares tells them apart.
    auto none = pool.run(fetch_note_dek, note, stranger);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto shares = pool.run(fetch_note_shares, note);
    ASSERT_TRUE(shares);
    ASSERT_EQ(shares->size(), 1u);
    EXPECT_FALSE(shares->front().encrypted_dek);

    share(stranger, "read", Bytes{4, 5});
    auto key = pool.run(fetch_note_dek, note, stranger);
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(**key, (Bytes{4, 5}));
    auto word = pool.run(fetch_note_share_permission, note, stranger);
    ASSERT_TRUE(word && *word);
    EXPECT_EQ(**word, "read");
    // The owner has no share row for this note, and the lookup reads rows only: owning the note
    // yields no word.
    auto no_word = pool.run(fetch_note_share_permission, note, owner);
    ASSERT_TRUE(no_word);
    EXPECT_FALSE(*no_word);
}

TEST_F(SharesDb, SharingANoteThatDoesNotExistFails) {
    auto r = pool.run(upsert_note_share, Uuid::new_v4().to_string(), owner, friend_, std::nullopt,
                      "read");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("FOREIGN KEY"), std::string::npos) << r.error().display();
}

TEST_F(SharesDb, NotesSharedWithARecipientCarryOwnerNameAndSnippet) {
    // A snippet is given only for content that is not empty and is valid UTF-8. In C3 28 the first
    // byte opens a pair, but 28 lies outside the continuation range 80 to BF; ED A0 80 would
    // decode to U+D800, which UTF-8 forbids.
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
        ASSERT_TRUE(pool.run(
            execute, std::string("UPDATE notes SET content = ") + c.content + " WHERE id = ?",
            note));
        // Sharing again each round replaces the row, so the list stays at one entry.
        share(friend_, "read");
        auto shared = pool.run(fetch_notes_shared_with, friend_);
        ASSERT_TRUE(shared) << shared.error().display();
        ASSERT_EQ(shared->size(), 1u);
        EXPECT_EQ(shared->front().snippet, c.snippet) << c.content;
    }
    // The friend's own key row of another owner's note; the owner has no identity row.
    std::string foreign_note = add_note(add_board(Uuid::new_v4())).to_string();
    ASSERT_TRUE(
        pool.run(upsert_note_share, foreign_note, friend_, friend_, std::nullopt, "delete"));
    ASSERT_TRUE(pool.run(upsert_note_share, foreign_note, "ghost", stranger, std::nullopt, "read"));

    auto shared = pool.run(fetch_notes_shared_with, friend_);
    ASSERT_TRUE(shared);
    ASSERT_EQ(shared->size(), 2u);
    // The list's order is not relied on: the fixture's note is moved to the front so that the rows
    // can be checked by position.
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
    // The name follows the owner id stored in the share, not the owner of the board: that board's
    // owner has no identity row, while the share names the friend.
    EXPECT_EQ((*shared)[1].owner_friendly_name, "friend");
    auto ghost = pool.run(fetch_notes_shared_with, stranger);
    ASSERT_TRUE(ghost);
    ASSERT_EQ(ghost->size(), 1u);
    // An owner id without an identity row leaves the name empty but does not drop the note from
    // the list.
    EXPECT_FALSE(ghost->front().owner_friendly_name);
}

TEST_F(SharesDb, SharedNoteIdListsOfABoard) {
    // The fixture keeps its ids as text, while the helpers that add rows take a Uuid.
    std::string second = add_note(*Uuid::parse(board)).to_string();
    std::string own_only = add_note(*Uuid::parse(board)).to_string();
    add_note(*Uuid::parse(board));  // never shared
    std::string elsewhere = add_note(add_board(*Uuid::parse(owner))).to_string();
    share(friend_, "read");
    share(stranger, "write");
    ASSERT_TRUE(pool.run(upsert_note_share, second, owner, friend_, std::nullopt, "read"));
    ASSERT_TRUE(pool.run(upsert_note_share, own_only, owner, owner, Bytes{1}, "delete"));
    ASSERT_TRUE(pool.run(upsert_note_share, elsewhere, owner, friend_, std::nullopt, "read"));

    auto by_owner = pool.run(list_owner_shared_note_ids, board, owner);
    ASSERT_TRUE(by_owner) << by_owner.error().display();
    std::sort(by_owner->begin(), by_owner->end());
    // `note` has two recipients and must still appear once. own_only counts although its recipient
    // is the owner, and `elsewhere` is left out because it is on another board.
    std::vector<std::string> want{note, second, own_only};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(*by_owner, want);  // each note once, however many recipients

    auto for_friend = pool.run(list_recipient_shared_note_ids, board, friend_);
    ASSERT_TRUE(for_friend);
    // own_only is missing here because its one share row names the owner as recipient, not the
    // friend.
    EXPECT_EQ(*for_friend, (std::set<std::string>{note, second}));
    auto for_nobody = pool.run(list_recipient_shared_note_ids, board, "nobody");
    ASSERT_TRUE(for_nobody);
    EXPECT_TRUE(for_nobody->empty());
}

TEST_F(SharesDb, RemovingAShareLeavesTheOthers) {
    share(friend_, "read");
    share(stranger, "read");
    ASSERT_TRUE(pool.run(remove_note_share, note, friend_));
    ASSERT_TRUE(pool.run(remove_note_share, note, friend_));  // no row: no error
    auto shares = pool.run(fetch_note_shares, note);
    ASSERT_TRUE(shares);
    ASSERT_EQ(shares->size(), 1u);
    EXPECT_EQ(shares->front().shared_with_id, stranger);
}
