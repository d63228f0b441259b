/*
 * Checks which permission level an identity gets on a note, asked for one identity at a time and
 * as whole sets of readers. The level helper asks note_permission by id and again from the loaded
 * row, so an expectation made through it covers both forms. Tests add share and membership rows
 * around the fixture's board and note; the largest then holds the set answers against the single
 * ones for a fixed list of identities. Two tests drop a table to see the error surface, and two
 * delete a note with foreign keys off so that its shares stay behind.
 */
#include "kuv/api/ops/note_permission.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "kuv/storage/db/block_permissions.hpp"
#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/shares.hpp"
#include "kuv/storage/query.hpp"
#include "note_rows.hpp"

using namespace kuv::storage;
using kuv::api::ops::note_permission;
using kuv::api::ops::note_readers;
using kuv::storage::testing::SharedNoteTest;

namespace {

class NotePermission : public SharedNoteTest {
  protected:
    // By id and, for an existing note, from the loaded row: both forms must agree.
    PermissionLevel level(const std::string& who, const std::string& on) {
        auto by_id =
            pool.run([&](kuv::storage::Connection& c) { return note_permission(c, on, who); });
        EXPECT_TRUE(by_id) << by_id.error().display();
        if (!by_id) return PermissionLevel::None;
        // The id must be valid UUID text, since the parse result is dereferenced unchecked. An id
        // that names no note skips the second form and is judged by id alone.
        auto row = pool.run(fetch_note, *Uuid::parse(on));
        if (row && *row) {
            auto loaded = pool.run(
                [&](kuv::storage::Connection& c) { return note_permission(c, **row, who); });
            EXPECT_TRUE(loaded);
            if (loaded) EXPECT_EQ(*loaded, *by_id) << who << " on " << on;
        }
        return *by_id;
    }
};

}  // namespace

TEST_F(NotePermission, FollowsOwnerThenShareThenMembership) {
    std::string other_note = add_note(*Uuid::parse(board)).to_string();
    // The owner holds Delete even against an own row that says "read".
    ASSERT_TRUE(pool.run(upsert_note_share, note, owner, owner, std::nullopt, "read"));
    EXPECT_EQ(level(owner, note), PermissionLevel::Delete);
    // A board member without a share reads; a note share wins over membership, either way.
    ASSERT_TRUE(pool.run(insert_board_share, board, owner, friend_));
    EXPECT_EQ(level(friend_, other_note), PermissionLevel::Read);
    share(friend_, "write");
    EXPECT_EQ(level(friend_, note), PermissionLevel::Write);
    // A share without membership gives its level; nothing gives None.
    share(stranger, "read");
    EXPECT_EQ(level(stranger, note), PermissionLevel::Read);
    EXPECT_EQ(level(stranger, other_note), PermissionLevel::None);
    // Unknown notes give None, even to the owner.
    EXPECT_EQ(level(owner, Uuid::new_v4().to_string()), PermissionLevel::None);
}

// The friend is a member and would read the note without a share row. The row is found first and
// ends the decision, so an unusable word gives None and does not fall back to membership. "READ"
// and "read " show that case and spaces are not forgiven.
TEST_F(NotePermission, AStoredWordThatIsNoLevelGrantsNothingEvenToAMember) {
    ASSERT_TRUE(pool.run(insert_board_share, board, owner, friend_));
    for (const char* word : {"admin", "READ", "read ", ""}) {
        share(friend_, word);
        EXPECT_EQ(level(friend_, note), PermissionLevel::None) << '"' << word << '"';
    }
}

TEST_F(NotePermission, AShareRowDecidesForANoteThatIsGone) {
    share(stranger, "write");
    // Only possible with foreign keys off: a share that outlived its note.
    auto conn = pool.acquire();
    ASSERT_TRUE(conn);
    // SQLite keeps this setting per connection, so the delete must run on the connection held
    // here; pool.run could pick another that still enforces the keys. It is switched back on
    // before the connection returns to the pool.
    ASSERT_TRUE((*conn)->exec("PRAGMA foreign_keys = OFF"));
    ASSERT_TRUE(execute(**conn, "DELETE FROM notes WHERE id = ?", note));
    ASSERT_TRUE((*conn)->exec("PRAGMA foreign_keys = ON"));
    auto got = note_permission(**conn, note, stranger);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, PermissionLevel::Write);
}

// The stranger has no share, so the decision goes on to the membership step, whose table is gone.
// None there would pass a broken database off as a plain refusal.
TEST_F(NotePermission, AFailingStepIsAnErrorNeverNone) {
    ASSERT_TRUE(pool.run(execute, "DROP TABLE board_shares"));
    auto got =
        pool.run([&](kuv::storage::Connection& c) { return note_permission(c, note, stranger); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().status(), 500);
    // The owner's answer comes before the broken step.
    EXPECT_EQ(level(owner, note), PermissionLevel::Delete);
}

// The set forms that change events are decided with (note_readers, BoardAudience) give, for every
// identity, what the per-identity forms give it.
TEST_F(NotePermission, TheSetFormsAgreeWithThePerIdentityForms) {
    auto identity = [&](const char* name) { return add_identity(name).to_string(); };
    const std::string member = identity("member"), member_none = identity("member, no level");
    const std::string writer = identity("writer"), deleter = identity("deleter");
    const std::string reader = identity("reader"), bad_word = identity("no level");
    const std::string granted = identity("block grant"), other_owner = identity("other owner");
    const Uuid other_board = add_board(*Uuid::parse(other_owner));
    const std::string elsewhere = add_note(other_board).to_string();
    const std::string bare = add_note(*Uuid::parse(board)).to_string();  // no share rows

    for (const auto& m : {member, member_none, writer})
        ASSERT_TRUE(pool.run(insert_board_share, board, owner, m));
    ASSERT_TRUE(pool.run(insert_board_share, other_board.to_string(), other_owner, reader));
    ASSERT_TRUE(pool.run(upsert_note_share, note, owner, owner, std::nullopt, "read"));
    share(member_none, "none");
    share(writer, "write");
    share(deleter, "delete");
    share(reader, "read");
    share(bad_word, "READ");
    // A grant on a block gives nothing on its note.
    Uuid block = add_block(*Uuid::parse(note));
    ASSERT_TRUE(pool.run(upsert_block_permission, block, *Uuid::parse(granted), "write"));

    // Every identity added to the database must be listed here: the check that nobody else is a
    // reader looks each reader up in this list.
    const std::vector<std::string> everyone = {owner,       friend_, stranger,   member,
                                               member_none, writer,  deleter,    reader,
                                               bad_word,    granted, other_owner};
    // Four cases: a note with share rows, one without, one on another owner's board, and an id
    // that names no note.
    for (const auto& on : {note, bare, elsewhere, Uuid::new_v4().to_string()}) {
        auto readers = pool.run([&](Connection& c) { return note_readers(c, on); });
        ASSERT_TRUE(readers) << readers.error().display();
        // The binary search below needs sorted input.
        EXPECT_TRUE(std::ranges::is_sorted(*readers));
        for (const auto& who : everyone)
            EXPECT_EQ(std::ranges::binary_search(*readers, who),
                      level(who, on) >= PermissionLevel::Read)
                << who << " on " << on;
        // Nobody the rule leaves out is listed.
        for (const auto& r : *readers) EXPECT_NE(std::ranges::find(everyone, r), everyone.end());
    }
    for (const auto& b : {board, other_board.to_string(), Uuid::new_v4().to_string()}) {
        auto audience = pool.run(fetch_board_audience, b);
        ASSERT_TRUE(audience) << audience.error().display();
        // This list is searched by bisection too, so it must come sorted; admits() is asked
        // separately and has to agree with it.
        auto admitted = audience->admitted();
        for (const auto& who : everyone) {
            auto access = pool.run(can_access_board, b, who);
            ASSERT_TRUE(access);
            EXPECT_EQ(audience->admits(who), *access) << who << " on " << b;
            EXPECT_EQ(std::ranges::binary_search(admitted, who), *access) << who << " on " << b;
        }
    }
    // A share that outlived its note still decides, in both forms.
    auto conn = pool.acquire();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec("PRAGMA foreign_keys = OFF"));
    ASSERT_TRUE(execute(**conn, "DELETE FROM notes WHERE id = ?", note));
    ASSERT_TRUE((*conn)->exec("PRAGMA foreign_keys = ON"));
    auto gone = note_readers(**conn, note);
    ASSERT_TRUE(gone);
    // Only share rows are left to decide. The owner stays through the "read" row stored for them
    // above, the plain member drops out, and the rows saying "none" and "READ" still grant
    // nothing.
    std::vector<std::string> expected = {deleter, owner, reader, writer};
    std::ranges::sort(expected);
    EXPECT_EQ(*gone, expected);
}

TEST_F(NotePermission, TheSetFormFailsWhereAStepFails) {
    ASSERT_TRUE(pool.run(execute, "DROP TABLE board_shares"));
    auto got = pool.run([&](kuv::storage::Connection& c) { return note_readers(c, note); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().status(), 500);
}

// The reader check above uses >= Read, which holds only while the levels rise in this order.
TEST(PermissionLevelOrder, RisesFromNoneToDelete) {
    EXPECT_LT(PermissionLevel::None, PermissionLevel::Read);
    EXPECT_LT(PermissionLevel::Read, PermissionLevel::Write);
    EXPECT_LT(PermissionLevel::Write, PermissionLevel::Delete);
}
