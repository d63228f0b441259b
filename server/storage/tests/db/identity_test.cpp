/*
 * Checks the identity queries: insert, lookup by id and by name, rename, recent contacts, the
 * embeddings flag and the purge. The fixture's helpers write supporting rows with plain SQL, and
 * several tests count whole tables, so they need a database that starts without such rows. A purge
 * has two stages: purge_identity removes the identity with its grants and devices and returns the
 * ids of its boards, then finish_removal is run for each id to remove the notes and hand their
 * blob keys to a callback. The purge tests cover both stages, a failure in the first, and writers
 * that keep adding notes meanwhile.
 */
#include "kuv/storage/db/identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "kuv/platform/time.hpp"
#include "kuv/storage/db/removals.hpp"
#include "kuv/storage/oauth/auth_codes.hpp"
#include "kuv/storage/oauth/clients.hpp"
#include "kuv/storage/oauth/refresh_tokens.hpp"
#include "test_db.hpp"

using namespace kuv::storage;
using kuv::platform::now_utc;
using kuv::platform::to_bytes;

namespace {

// With the tables of our own that every start makes: removing grants writes to one of them.
class IdentityStore : public kuv::storage::testing::OAuthRowsTest {
  protected:
    // Gives -1 when the query fails or yields no row, a value no COUNT can return, so a comparison
    // with an expected count fails as well.
    std::int64_t count(const std::string& sql) {
        auto n = pool.run(fetch_optional, sql, first_i64);
        EXPECT_TRUE(n) << n.error().display();
        return n && *n ? **n : -1;
    }
    // Requires the inner value to be true too, because a duplicate id or name is a successful call
    // that writes nothing. A failed ASSERT leaves only this helper, and the calling test goes on.
    void add_identity(const std::string& id, const std::string& name) {
        auto r = pool.run(insert_identity, id, name);
        ASSERT_TRUE(r && *r) << id;
    }
    void add_board(const std::string& id, const std::string& owner,
                   const std::string& kind = "regular") {
        ASSERT_TRUE(pool.run(execute,
                             "INSERT INTO boards (id, identity_id, name, position, created_at, "
                             "board_kind) VALUES (?, ?, 'b', 0, ?, ?)",
                             id, owner, now_utc(), kind));
    }
    // Returns the result instead of asserting, since the racing writers take a failed insert as
    // their signal to stop.
    Result<std::int64_t> add_note(const std::string& id, const std::string& board,
                                  const std::string& blob_key) {
        return pool.run(
            execute,
            "INSERT INTO notes (id, note_type, content, board_id, blob_key, created_at, "
            "updated_at) VALUES (?, 'text', x'', ?, ?, ?, ?)",
            id, board, blob_key, now_utc(), now_utc());
    }
};

}  // namespace

TEST_F(IdentityStore, InsertSaysWhetherTheRowWasWritten) {
    auto first = pool.run(insert_identity, "id-a", "alice");
    ASSERT_TRUE(first);
    EXPECT_TRUE(*first);

    // The same id again, and a new id with exactly the same name, are ignored and say so.
    auto same_id = pool.run(insert_identity, "id-a", "other");
    ASSERT_TRUE(same_id);
    EXPECT_FALSE(*same_id);
    auto same_name = pool.run(insert_identity, "id-b", "alice");
    ASSERT_TRUE(same_name);
    EXPECT_FALSE(*same_name);
    // One row with the name alice shows that the ignored inserts neither added a row nor overwrote
    // the stored name.
    EXPECT_EQ(count("SELECT COUNT(*) FROM identities"), 1);
    auto kept = pool.run(fetch_identity, "id-a");
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->friendly_name, "alice");

    // The table's uniqueness is by exact bytes.
    auto other_case = pool.run(insert_identity, "id-c", "ALICE");
    ASSERT_TRUE(other_case);
    EXPECT_TRUE(*other_case);
}

TEST_F(IdentityStore, FetchGivesTheRowAsStored) {
    add_identity("id-a", "alice");
    auto none = pool.run(fetch_identity, "nobody");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    auto a = pool.run(fetch_identity, "id-a");
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->id, "id-a");
    // A new identity has no key, which is read as an empty optional and not as an empty byte
    // string.
    EXPECT_FALSE((*a)->public_key_x25519);
    EXPECT_TRUE(kuv::platform::parse_rfc3339((*a)->created_at));

    auto key = kuv::platform::Bytes(32, 0x7f);
    ASSERT_TRUE(pool.run(update_identity_public_key, key, "id-a"));
    // Updating an unknown id succeeds and changes nothing.
    ASSERT_TRUE(pool.run(update_identity_public_key, key, "nobody"));
    a = pool.run(fetch_identity, "id-a");
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->public_key_x25519, key);

    // A key stored as text is no BLOB: the strict rule names the column.
    ASSERT_TRUE(pool.run(execute, "UPDATE identities SET public_key_x25519 = 'abc'"));
    auto bad = pool.run(fetch_identity, "id-a");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().display().find("public_key_x25519"), std::string::npos);
}

TEST_F(IdentityStore, FindByNameFoldsAsciiLettersOnly) {
    add_identity("id-a", "alice");
    add_identity("id-e", "\xC3\xA9ve");  // "éve"
    // A null found means that no identity may match. The space in \" alice\" is significant: the
    // lookup does not trim.
    struct Case {
        const char* name;
        const char* found;
    } cases[] = {
        {"ALICE", "id-a"},       {"alice", "id-a"},
        {" alice", nullptr},     {"\xC3\xA9VE", "id-e"},  // "éVE": the ASCII letters fold
        {"\xC3\x89ve", nullptr},  // "Éve": a non-ASCII letter must match exactly
    };
    for (const auto& c : cases) {
        auto r = pool.run(find_identity_by_name, c.name);
        ASSERT_TRUE(r) << c.name;
        if (c.found) {
            ASSERT_TRUE(*r) << c.name;
            EXPECT_EQ((*r)->id, c.found);
        } else {
            EXPECT_FALSE(*r) << c.name;
        }
    }
}

// Taken means held by another identity under ASCII case folding; one's own name is not taken.
TEST_F(IdentityStore, NameTakenFoldsAsciiLettersAndSparesTheAskingIdentity) {
    add_identity("id-a", "alice");
    add_identity("id-e", "\xC3\xA9ve");  // "éve"
    // The asking id matters only when it holds the name itself: Alice asked by id-a is free
    // because the only match is id-a's own row, while ALICE asked by id-x is taken.
    struct Case {
        const char* name;
        const char* asking;
        bool taken;
    } cases[] = {
        {"ALICE", "id-x", true},       {"alice", "id-a", false},     {"Alice", "id-a", false},
        {"alice ", "id-x", false},     {"\xC3\xA9VE", "id-x", true},  // "éVE"
        {"\xC3\x89ve", "id-x", false},                                // "Éve"
    };
    for (const auto& c : cases) {
        auto r = pool.run(friendly_name_taken, c.name, c.asking);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(*r, c.taken) << c.name << " asked by " << c.asking;
    }
}

TEST_F(IdentityStore, RenameCountsRowsAndKeepsExactNamesUnique) {
    add_identity("id-a", "alice");
    add_identity("id-b", "bob");
    // Bob is accepted although id-b is called bob, because the table compares exact bytes. The
    // update does not enforce uniqueness across case, so that answer has to come from
    // friendly_name_taken.
    auto changed = pool.run(update_friendly_name, "Bob", "id-a");
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, 1);
    // This time the bytes are equal and the table's uniqueness turns the update into a Database
    // error, whereas an insert with a taken name is ignored.
    auto clash = pool.run(update_friendly_name, "bob", "id-a");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().kind(), StorageError::Kind::Database);
    auto missing = pool.run(update_friendly_name, "carol", "nobody");
    ASSERT_TRUE(missing);
    // A rename of an unknown identity is no error, so the row count is the only sign that nothing
    // was changed.
    EXPECT_EQ(*missing, 0);
}

TEST_F(IdentityStore, RecentContactsAreDistinctNewestFirstAndAtMostTen) {
    add_identity("owner", "owner");
    auto base = now_utc();
    // Twelve recipients are two more than the limit. Their shares lie one second apart, which
    // makes the order definite: r11 is the newest and r0 the oldest.
    for (int i = 0; i < 12; ++i) {
        std::string who = "r" + std::to_string(i);
        add_identity(who, who);
        std::string board = "board-" + who;
        add_board(board, "owner");
        ASSERT_TRUE(
            pool.run(execute,
                     "INSERT INTO board_shares (board_id, owner_identity_id, shared_with_id, "
                     "created_at) VALUES (?, 'owner', ?, ?)",
                     board, who, base + std::chrono::seconds(i)));
    }
    // A recipient without an identities row contributes nothing, even as the newest share.
    add_board("board-ghost", "owner");
    // An hour after base is later than all twelve shares, so if the ghost were counted it would
    // take the first place and push r2 off the list.
    ASSERT_TRUE(pool.run(execute,
                         "INSERT INTO board_shares (board_id, owner_identity_id, shared_with_id, "
                         "created_at) VALUES ('board-ghost', 'owner', 'ghost', ?)",
                         base + std::chrono::hours(1)));

    auto contacts = pool.run(fetch_recent_contacts, "owner");
    ASSERT_TRUE(contacts) << contacts.error().display();
    ASSERT_EQ(contacts->size(), 10u);
    // Index 0 must be r11 and index 9 must be r2, which leaves out r1 and r0, the two oldest.
    for (int i = 0; i < 10; ++i) EXPECT_EQ((*contacts)[i].id, "r" + std::to_string(11 - i));

    // r0 has only received a share. Contacts run from the owner to the recipient, so the list is
    // empty in the other direction.
    auto none = pool.run(fetch_recent_contacts, "r0");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(IdentityStore, RecentContactsListARecipientOfSeveralBoardsOnce) {
    add_identity("owner", "owner");
    add_identity("bob", "bob");
    for (int i = 0; i < 3; ++i) {
        std::string board = "board-" + std::to_string(i);
        add_board(board, "owner");
        ASSERT_TRUE(
            pool.run(execute,
                     "INSERT INTO board_shares (board_id, owner_identity_id, shared_with_id, "
                     "created_at) VALUES (?, 'owner', 'bob', ?)",
                     board, now_utc()));
    }
    // Three shares with the same recipient must collapse into one entry, otherwise one busy
    // contact could fill the list of ten.
    auto contacts = pool.run(fetch_recent_contacts, "owner");
    ASSERT_TRUE(contacts);
    ASSERT_EQ(contacts->size(), 1u);
    EXPECT_EQ(contacts->front().id, "bob");
}

TEST_F(IdentityStore, EmbeddingsFlagReadsAnyNonZeroAsEnabled) {
    auto id = kuv::platform::Uuid::new_v4();
    // An identity that does not exist reads as disabled and not as an error.
    auto missing = pool.run(fetch_embeddings_enabled, id);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    add_identity(id.to_string(), "e");
    ASSERT_TRUE(pool.run(update_embeddings_enabled, true, id));
    EXPECT_EQ(count("SELECT embeddings_enabled FROM identities"), 1);
    // Plain SQL is needed for this, as the update query takes a bool and stored 1 for true just
    // above.
    ASSERT_TRUE(pool.run(execute, "UPDATE identities SET embeddings_enabled = 2"));
    auto two = pool.run(fetch_embeddings_enabled, id);
    ASSERT_TRUE(two);
    EXPECT_TRUE(*two);
    ASSERT_TRUE(pool.run(update_embeddings_enabled, false, id));
    auto off = pool.run(fetch_embeddings_enabled, id);
    ASSERT_TRUE(off);
    EXPECT_FALSE(*off);
}

namespace {

// Alice owns a regular and a journal board with notes, blocks, shares, keys, devices and a tag;
// Bob owns a board whose note names the same blob key as one of Alice's, shares a note with her
// and holds a board key for her.
class PurgeIdentity : public IdentityStore {
  protected:
    // The base SetUp runs first because the helpers need its pool. The prefixes a- and b- on ids
    // tell whose board a row sits on, and the tests below select by them.
    void SetUp() override {
        IdentityStore::SetUp();
        add_identity("alice", "alice");
        add_identity("bob", "bob");
        add_board("a-board", "alice");
        add_board("a-journal", "alice", "journal");
        add_board("b-board", "bob");
        ASSERT_TRUE(add_note("a-n1", "a-board", "shared/key.bin"));
        ASSERT_TRUE(add_note("a-n2", "a-journal", "alice/own.bin"));
        ASSERT_TRUE(add_note("b-n1", "b-board", "shared/key.bin"));
        for (auto [block, note] : {std::pair{"a-blk", "a-n1"}, std::pair{"b-blk", "b-n1"}})
            ASSERT_TRUE(pool.run(execute,
                                 "INSERT INTO blocks (id, note_id, position, content, created_at, "
                                 "updated_at) VALUES (?, ?, 1.0, x'', ?, ?)",
                                 block, note, now_utc(), now_utc()));
        // Written by Alice but on Bob's block, so it names her without being hers to remove.
        ASSERT_TRUE(pool.run(execute,
                             "INSERT INTO block_comments (id, block_id, author_id, content, "
                             "created_at, updated_at) VALUES ('c1', 'b-blk', 'alice', x'', ?, ?)",
                             now_utc(), now_utc()));
        // One share in each direction: the one on a-n1 must go with Alice's board, the one on b-n1
        // must stay though it is shared with her.
        for (auto [note, owner, to] :
             {std::tuple{"a-n1", "alice", "bob"}, std::tuple{"b-n1", "bob", "alice"}})
            ASSERT_TRUE(pool.run(execute,
                                 "INSERT INTO note_shares (note_id, owner_identity_id, "
                                 "shared_with_id, created_at) VALUES (?, ?, ?, ?)",
                                 note, owner, to, now_utc()));
        ASSERT_TRUE(pool.run(execute,
                             "INSERT INTO board_shares (board_id, owner_identity_id, "
                             "shared_with_id, created_at) VALUES ('a-board', 'alice', 'bob', ?)",
                             now_utc()));
        // Bob's key for a-board is a grant on Alice's board and goes with it, while Alice's key
        // for b-board stays with Bob's board.
        for (auto [board, member] : {std::pair{"a-board", "bob"}, std::pair{"b-board", "alice"}})
            ASSERT_TRUE(pool.run(execute,
                                 "INSERT INTO board_keys (board_id, identity_id, encrypted_bek, "
                                 "created_at) VALUES (?, ?, x'01', ?)",
                                 board, member, now_utc()));
        for (auto [dev, owner] :
             {std::pair{"d-a1", "alice"}, std::pair{"d-a2", "alice"}, std::pair{"d-b1", "bob"}})
            ASSERT_TRUE(pool.run(execute,
                                 "INSERT INTO devices (id, identity_id, pub_key_x25519, "
                                 "pub_key_ed25519, name, last_seen) VALUES (?, ?, '', '', 'd', ?)",
                                 dev, owner, now_utc()));
        ASSERT_TRUE(pool.run(execute,
                             "INSERT INTO tags (name, identity_id, created_at) VALUES ('t', "
                             "'alice', ?)",
                             now_utc()));
    }
};

}  // namespace

TEST_F(PurgeIdentity, RemovesWhatTheIdentityOwnsAndKeepsOthersRows) {
    auto boards = pool.run(purge_identity, "alice");
    ASSERT_TRUE(boards) << boards.error().display();
    // The test relies on no order of the returned ids, so it sorts them before comparing.
    std::sort(boards->begin(), boards->end());
    EXPECT_EQ(*boards, (std::vector<std::string>{"a-board", "a-journal"}));

    // Sealed: her rows and every grant on her boards are gone at once, her notes wait.
    EXPECT_EQ(count("SELECT COUNT(*) FROM identities WHERE id = 'alice'"), 0);
    // Counts by owner, so it says nothing about board rows that have passed to another owner. The
    // check after the removal counts by id instead.
    EXPECT_EQ(count("SELECT COUNT(*) FROM boards WHERE identity_id = 'alice'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM devices WHERE identity_id = 'alice'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM board_shares"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM board_keys WHERE board_id = 'a-board'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_shares WHERE note_id = 'a-n1'"), 0);
    // Bob's note still names the shared key, so its blob must stay; her own may go already.
    auto shared = pool.run(count_notes_with_blob_key, "shared/key.bin");
    // Alice's a-n1 names shared/key.bin as well and its row is still waiting, so a count of 1
    // instead of 2 shows that notes on purged boards no longer hold on to a blob.
    auto own = pool.run(count_notes_with_blob_key, "alice/own.bin");
    ASSERT_TRUE(shared && own);
    EXPECT_EQ(*shared, 1);
    EXPECT_EQ(*own, 0);

    std::vector<std::string> keys;
    // Each board needs its own removal. The callback appends to keys, so it makes no difference
    // how many calls the keys are spread over.
    for (const auto& board : *boards)
        ASSERT_TRUE(pool.run(finish_removal, board, RemovalSteps{1, 1},
                             [&](Connection&, std::span<const std::string> given) -> Result<void> {
                                 keys.insert(keys.end(), given.begin(), given.end());
                                 return {};
                             }));
    std::sort(keys.begin(), keys.end());
    // The shared key is reported although Bob's note still uses it. Being handed to the callback
    // does not mean that the blob may be deleted: count_notes_with_blob_key answers that.
    EXPECT_EQ(keys, (std::vector<std::string>{"alice/own.bin", "shared/key.bin"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE id LIKE 'a-%'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM blocks WHERE id = 'a-blk'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM boards WHERE id LIKE 'a-%'"), 0);
    // Rows of others that merely name her stay.
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_shares WHERE note_id = 'b-n1'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM board_keys WHERE board_id = 'b-board'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM block_comments"), 1);
    // The one left is Bob's d-b1, as both of Alice's devices went in the first stage.
    EXPECT_EQ(count("SELECT COUNT(*) FROM devices"), 1);
}

TEST_F(PurgeIdentity, AFailurePartWayLeavesEverythingInPlace) {
    // The identities delete is the last statement; make it fail.
    ASSERT_TRUE(pool.run(execute,
                         "CREATE TRIGGER refuse BEFORE DELETE ON identities BEGIN SELECT "
                         "RAISE(ABORT, 'refused'); END"));
    // RAISE(ABORT) undoes only the statement that fired the trigger. The earlier deletes come back
    // only if the whole purge runs in one transaction, which is what the counts below check.
    auto keys = pool.run(purge_identity, "alice");
    ASSERT_FALSE(keys);
    EXPECT_NE(keys.error().display().find("refused"), std::string::npos);

    EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE id LIKE 'a-%'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM boards WHERE identity_id = 'alice'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM devices WHERE identity_id = 'alice'"), 2);
    // These totals are the ones SetUp wrote, Bob's rows included: two note shares, two board keys
    // and two blocks.
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_shares"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM board_keys"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM blocks"), 2);

    // Once the fault is gone a repeat finds every key again.
    ASSERT_TRUE(pool.run(execute, "DROP TRIGGER refuse"));
    auto again = pool.run(purge_identity, "alice");
    ASSERT_TRUE(again);
    // The two entries are the ids of a-board and a-journal, so the failed attempt has not taken
    // either board out of reach of a repeat.
    EXPECT_EQ(again->size(), 2u);
}

TEST_F(IdentityStore, PurgeOfAnIdentityWithoutBoardsStillRemovesItsDevicesAndRow) {
    add_identity("lone", "lone");
    ASSERT_TRUE(pool.run(execute,
                         "INSERT INTO devices (id, identity_id, pub_key_x25519, pub_key_ed25519, "
                         "name, last_seen) VALUES ('d', 'lone', '', '', 'd', ?)",
                         now_utc()));
    auto keys = pool.run(purge_identity, "lone");
    ASSERT_TRUE(keys);
    // No boards means an empty list and not an error, and there is nothing to pass to
    // finish_removal.
    EXPECT_TRUE(keys->empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM devices"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM identities"), 0);
}

// Notes written while the purge and the removal run (a board's row takes inserts whoever owns
// it) are all removed in the end, each reported with its blob key before its row goes: a run that
// meets a note it did not collect leaves the board for the next.
TEST_F(IdentityStore, EveryNoteWrittenWhileThePurgeRacesIsRemovedWithItsKey) {
    add_identity("alice", "alice");
    add_board("a-board", "alice");
    constexpr int kWriters = 2;
    constexpr int kMaxNotesPerWriter =
        50;  // bounded, so the purge never waits out the busy timeout
    // Both counters are shared between the writers and the test thread, which polls them before
    // starting the purge, so they have to be atomic.
    std::atomic<int> written{0};
    std::atomic<int> finished{0};
    // Each writer appends only to its own vector, so no lock is needed. The test thread reads them
    // only after the joins.
    std::vector<std::vector<std::string>> stored(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kMaxNotesPerWriter; ++i) {
                // Writer and index together make the id unique, for example n1-7 with key/n1-7, so
                // every stored note has a key of its own to account for.
                std::string id = "n" + std::to_string(w) + "-" + std::to_string(i);
                if (!add_note(id, "a-board", "key/" + id)) break;  // the board is gone
                // Recorded only after the insert has succeeded, so stored holds exactly the keys
                // that the removal has to report.
                stored[w].push_back("key/" + id);
                ++written;
            }
            // Counted even when the loop stops early. Without it, writers that fail before ten
            // notes are written would leave the test thread waiting forever.
            ++finished;
        });
    while (written < 10 && finished < kWriters) std::this_thread::yield();
    // At least ten notes are in place by now unless both writers have finished, and the writers
    // are not paused, so inserts can fall before, during and after the purge.
    auto boards = pool.run(purge_identity, "alice");
    ASSERT_TRUE(boards) << boards.error().display();
    ASSERT_EQ(*boards, std::vector<std::string>{"a-board"});
    std::vector<std::string> keys;
    auto report = [&](Connection&, std::span<const std::string> given) -> Result<void> {
        keys.insert(keys.end(), given.begin(), given.end());
        return {};
    };
    // The first removal may overlap with the writers. Its result is checked only after the joins,
    // because a failing ASSERT returns from the test and destroying a joinable thread terminates
    // the process.
    auto racing = pool.run(finish_removal, "a-board", RemovalSteps{7, 7}, report);
    for (auto& t : writers) t.join();
    ASSERT_TRUE(racing) << racing.error().display();
    // With the writers joined no new note can appear, so this run has to finish whatever the first
    // one left. It must also succeed if the first one already removed the board.
    ASSERT_TRUE(pool.run(finish_removal, "a-board", RemovalSteps{7, 7}, report));

    std::sort(keys.begin(), keys.end());
    std::vector<std::string> all;
    for (auto& s : stored) all.insert(all.end(), s.begin(), s.end());
    std::sort(all.begin(), all.end());
    // Comparing sorted vectors, not sets, catches a key reported twice as well as one that was
    // missed.
    EXPECT_EQ(keys, all);
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM boards"), 0);
}

// Refresh tokens of a deleted identity would go on minting access tokens, and its codes would be
// exchanged for new ones: the purge removes its tokens (revoked or not) and codes, and leaves
// the tokens and codes of others alone.
TEST_F(IdentityStore, PurgeRemovesTheIdentitysRefreshTokensAndCodes) {
    OAuthClient client;
    client.client_id = "client-1";
    ASSERT_TRUE(pool.run(insert_oauth_client, client));
    const Uuid gone = Uuid::new_v4(), other = Uuid::new_v4();
    add_identity(gone.to_string(), "gone");
    auto earlier = std::chrono::floor<std::chrono::seconds>(now_utc()) - std::chrono::hours(1);
    std::vector<RefreshToken> tokens;
    // The order fixes the indices used below: tokens 0 and 1 belong to the identity to be purged,
    // token 2 to the other one.
    for (const Uuid* who : {&gone, &gone, &other}) {
        RefreshToken t{Uuid::new_v4(), "client-1",   *who,
                       Uuid::new_v4(), "notes:read", now_utc() + std::chrono::hours(24),
                       std::nullopt};
        ASSERT_TRUE(pool.run(issue_refresh_token, t));
        tokens.push_back(t);
    }
    // Only token 1 is revoked, so the plain update after it, which touches every revoked row,
    // moves just this one's time back an hour.
    ASSERT_TRUE(pool.run(revoke_refresh_token, tokens[1].token_id));
    ASSERT_TRUE(pool.run(execute,
                         "UPDATE oauth_refresh_tokens SET revoked_at = ? WHERE "
                         "revoked_at IS NOT NULL",
                         earlier));

    // One code for each identity, valid for five more minutes, so the missing one can't be put
    // down to expiry. The identity's id is part of the code, which lets the check below rebuild
    // it.
    for (const Uuid* who : {&gone, &other}) {
        AuthCode code{"code-" + who->to_string(),
                      "client-1",
                      *who,
                      Uuid::new_v4(),
                      "http://127.0.0.1/cb",
                      "notes:read",
                      "challenge",
                      now_utc() + std::chrono::minutes(5)};
        ASSERT_TRUE(pool.run(insert_auth_code, code));
    }

    ASSERT_TRUE(pool.run(purge_identity, gone.to_string()));
    // Looks for the code through consume_auth_code, so each identity is asked about just once. A
    // failed call also gives false, like an absent code.
    auto code_left = [&](const Uuid& who) {
        auto r = pool.run(consume_auth_code, "code-" + who.to_string());
        return r && *r;
    };
    EXPECT_FALSE(code_left(gone));
    EXPECT_TRUE(code_left(other));
    // Records a test failure if the query itself fails, so an error can't pass for a removed
    // token.
    auto kept = [&](const RefreshToken& t) {
        auto r = pool.run(fetch_refresh_token, t.token_id);
        EXPECT_TRUE(r);
        return r && *r;
    };
    EXPECT_FALSE(kept(tokens[0]));
    EXPECT_FALSE(kept(tokens[1]));
    // An ASSERT, because the next line dereferences the fetched token. That line then shows that
    // the other identity's token was not merely kept but also left unrevoked.
    ASSERT_TRUE(kept(tokens[2]));
    EXPECT_FALSE((*pool.run(fetch_refresh_token, tokens[2].token_id))->revoked_at);
}
