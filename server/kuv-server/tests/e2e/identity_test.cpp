// The identity routes as clients see them: the profile, the friendly-name rules (Unicode
// trimming, lengths in code points, ASCII-only case folding for uniqueness), the public-key hex
// rules, the server's secret (local identity only, across restarts), contacts and lookup, and
// deletion in one transaction with the blobs that no remaining note names, final also against
// writes that raced it, and names unique under ASCII case folding also when taken at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "account_rows.hpp"
#include "board_rows.hpp"
#include "error_bodies.hpp"
#include "kuv/platform/encoding.hpp"
#include "live_server.hpp"

using namespace kuv::testing;
using nlohmann::json;
using ordered = nlohmann::ordered_json;  // bodies compared as written, member order included
namespace fs = std::filesystem;

namespace {

// Hands back the reply unchecked, so that a test may expect either success or refusal; the race
// tests also call it from several threads and ignore or collect the outcome.
HttpReply rename(LiveServer& s, const Caller& c, const std::string& name) {
    return s.send_json("PATCH", "/identity/me", {{"friendly_name", name}}, c.auth());
}

// Reads the row itself rather than asking the API, so a refused rename can be shown to have left
// the stored name alone. The id is spliced into the SQL text and so must hold no quote.
std::string stored_name(LiveServer& s, const Caller& c) {
    return sql_text(s, "SELECT friendly_name FROM identities WHERE id = '" + c.identity_id + "'");
}

std::string repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// The local identity and its device, as the bootstrap recorded them.
Caller local_caller(LiveServer& s) {
    // The marker's whole content is used as the id, both in the query below and for the caller, so
    // it must hold nothing else, not even a line end.
    std::string id = read_text_file(s.data_dir() / ".bootstrapped");
    std::string device = sql_text(s, "SELECT id FROM devices WHERE identity_id = '" + id + "'");
    return caller_for(s, id, device);
}

}  // namespace

// Refused keys go first and the one accepted key last, so that the profile read after the loop
// shows exactly what that last PUT stored.
TEST(Identity, ProfileAndPublicKey) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    auto me = server.get("/identity/me", alice.auth());
    ASSERT_EQ(me.status, 200);
    // Comparing the whole body also proves that no public_key_x25519 member appears before a key
    // is stored. It needs the ordered type: plain json would sort friendly_name before id.
    EXPECT_EQ(me.body, ordered({{"id", alice.identity_id}, {"friendly_name", "alice"}}).dump());

    // 16 + 48 = 64 hex digits, which is 32 bytes, with the letters in upper case to show how the
    // key comes back.
    std::string upper = "ABCDEF0123456789" + std::string(48, 'A');
    // An odd digit count or a foreign character is a hex error; well-formed hex of another length
    // is a size error. So 63 digits fail as hex, while 62, 0 and 66 digits decode to 31, 0 and 33
    // bytes. The key padded with blanks is 64 characters long and is refused as hex: had it been
    // trimmed to 62 digits, the answer would name the size instead.
    struct Case {
        std::string key;
        int status;
        std::string reason;
    } cases[] = {
        {std::string(63, 'a'), 400, "public_key_x25519 must be hex-encoded"},
        {std::string(62, 'a'), 400, "public_key_x25519 must be 32 bytes"},
        {"", 400, "public_key_x25519 must be 32 bytes"},
        {std::string(66, 'a'), 400, "public_key_x25519 must be 32 bytes"},
        {std::string(63, 'a') + "g", 400, "public_key_x25519 must be hex-encoded"},
        {" " + std::string(62, 'a') + " ", 400, "public_key_x25519 must be hex-encoded"},
        {"0x" + std::string(62, 'a'), 400, "public_key_x25519 must be hex-encoded"},
        {upper, 204, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto r = server.send_json("PUT", "/identity/me/pubkey", {{"public_key_x25519", c.key}},
                                  alice.auth());
        // A 204 carries no body, so there is no JSON to look into; the refusals are compared with
        // the full message.
        if (c.status == 204) {
            EXPECT_EQ(r.status, 204) << r.body;
            EXPECT_EQ(r.body, "");
        } else {
            expect_api_error(r, 400, "bad_request", "bad request: " + c.reason);
        }
    }
    // The key was sent in upper case and is expected back in lower case, so clients see one
    // spelling whichever they registered.
    std::string lower = upper;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(server.get("/identity/me", alice.auth()).body, ordered({{"id", alice.identity_id},
                                                                      {"friendly_name", "alice"},
                                                                      {"public_key_x25519", lower}})
                                                                 .dump());
    // Another identity may register the same key.
    Caller bob = server.make_caller("bob");
    // Bob sends the lower-case spelling, the one alice's profile shows, so a uniqueness rule on
    // the key would be hit here.
    EXPECT_EQ(
        server.send_json("PUT", "/identity/me/pubkey", {{"public_key_x25519", lower}}, bob.auth())
            .status,
        204);
}

// The cases rename the same identity one after another, so each starts from the name the last
// accepted case left. Reordering them changes which name alice holds when a later case runs.
TEST(Identity, FriendlyNameRules) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    Caller bob = server.make_caller("Bob");
    Caller eve = server.make_caller("\u00C9ve");  // É, not an ASCII letter
    const std::string too_long = "friendly_name must be 1–40 characters";
    const std::string taken = "friendly_name already taken";
    // Trimming comes before counting: 40 letters between two blanks on each side are 44 characters
    // as typed, yet pass. Counting is by code point: 40 times é is 80 bytes and passes, 41 is
    // refused. Blanks inside a name stay as typed, and a name of nothing but blanks trims to
    // length 0 and gets the same message as one that is too long.
    struct Case {
        std::string typed;
        std::string stored;  // empty: refused with `reason`
        std::string reason;
    } cases[] = {
        {"  alice2  ", "alice2", ""},
        {"\u3000\u00A0alice3\t\n", "alice3", ""},
        {"a  b", "a  b", ""},
        {"", "", too_long},
        {" \t\u3000\u2028 ", "", too_long},
        {std::string(40, 'x'), std::string(40, 'x'), ""},
        {std::string(41, 'x'), "", too_long},
        {repeat("\u00E9", 40), repeat("\u00E9", 40), ""},
        {repeat("\u00E9", 41), "", too_long},
        {"  " + std::string(40, 'y') + "  ", std::string(40, 'y'), ""},
        {"bob", "", taken},  // ASCII case folds
        {"BOB", "", taken},
        {"\u00E9ve", "\u00E9ve", ""},  // é vs É: distinct
        {"ALICE", "ALICE", ""},        // one's own name in another case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Read anew for each case, since accepted cases move the name on; a refusal must leave
        // exactly this value.
        std::string before = stored_name(server, alice);
        auto r = rename(server, alice, c.typed);
        if (c.stored.empty()) {
            expect_api_error(r, 400, "bad_request", "bad request: " + c.reason);
            EXPECT_EQ(stored_name(server, alice), before);
        } else {
            ASSERT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(r.json(), json({{"id", alice.identity_id}, {"friendly_name", c.stored}}));
            EXPECT_EQ(stored_name(server, alice), c.stored);
        }
    }
    // Bob may take a case variant of his own name; an exact clash with a stored name between
    // check and write is the schema's to refuse.
    EXPECT_EQ(rename(server, bob, "BOB").status, 200);
    // Alice was allowed "éve" while this row held "Éve", and taking it changed nothing here.
    EXPECT_EQ(stored_name(server, eve), "\u00C9ve");
}

// The row is removed straight from the database, not through DELETE "/identity/me", and the bearer
// token still passes. Hence the 404 answers here, where a deletion through the route leaves 401.
TEST(Identity, ACallerWithoutARowGetsOneByNamingItself) {
    LiveServer server;
    Caller ghost = server.make_caller("ghost");
    ASSERT_TRUE(server.db().run(kuv::storage::execute, "DELETE FROM identities WHERE id = ?",
                                ghost.identity_id));
    expect_api_error(server.get("/identity/me", ghost.auth()), 404, "not_found", "not found");
    // Without a row there is nothing to store a key or a flag in: refused, not answered as
    // stored.
    expect_api_error(server.send_json("PUT", "/identity/me/pubkey",
                                      {{"public_key_x25519", std::string(64, 'a')}}, ghost.auth()),
                     404, "not_found", "not found");
    expect_api_error(
        server.send_json("PUT", "/embeddings/enabled", {{"enabled", true}}, ghost.auth()), 404,
        "not_found", "not found");
    // Renaming is the one request here that succeeds without a row: it creates one under the
    // caller's existing id, as the profile read afterwards confirms.
    auto r = rename(server, ghost, "back");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), json({{"id", ghost.identity_id}, {"friendly_name", "back"}}));
    EXPECT_EQ(server.get("/identity/me", ghost.auth()).status, 200);
}

// Three servers run in turn over the same home directory. Each block's end destroys its server
// before the next one opens the files, and secret_hex outlives them so that the last run can be
// compared with the first.
TEST(Identity, TheServersSecretIsServedToTheLocalIdentityOnly) {
    fs::path home = new_data_home();
    std::string secret_hex;
    {
        LiveServer server({}, home);
        auto key = read_text_file(server.data_dir() / "identity.key");
        // The key file holds 32 raw bytes, not text; the API gives them as 64 hex digits, so they
        // are encoded before comparing.
        ASSERT_EQ(key.size(), 32u);
        secret_hex = kuv::platform::hex_encode(kuv::platform::Bytes(key.begin(), key.end()));
        Caller local = local_caller(server);
        auto r = server.get("/identity/me/privkey", local.auth());
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, json({{"private_key_x25519", secret_hex}}).dump());

        Caller other = server.make_caller("other");
        auto refused = server.get("/identity/me/privkey", other.auth());
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(refused.json().at("code"), "forbidden");
        // Beyond the status, the refusal's text must not carry the secret, for instance inside its
        // message.
        EXPECT_EQ(refused.body.find(secret_hex), std::string::npos);
        EXPECT_EQ(server.get("/identity/me/privkey").status, 401);
        // The local identity's public key is the secret's.
        auto me = server.get("/identity/me", local.auth()).json();
        // This test never sends a PUT for a key, so these 64 digits were stored by the server on
        // its own when it set up the local identity.
        EXPECT_EQ(me.at("public_key_x25519").get<std::string>().size(), 64u);
    }
    {
        LiveServer again({}, home);  // the marker still names it
        EXPECT_EQ(again.get("/identity/me/privkey", local_caller(again).auth()).status, 200);
    }
    {
        // A data directory whose marker an earlier version left empty: the identity that holds
        // the secret's public key since the bootstrap is recorded again.
        std::string id = read_text_file(home / "kuv" / ".bootstrapped");
        // Opening with trunc and closing at once leaves an empty file. The id had to be read
        // before this, and no server may be running on the directory, since the marker is examined
        // at startup.
        std::ofstream(home / "kuv" / ".bootstrapped", std::ios::trunc).close();
        LiveServer upgraded({}, home);
        EXPECT_EQ(read_text_file(upgraded.data_dir() / ".bootstrapped"), id);
        auto r = upgraded.get("/identity/me/privkey", local_caller(upgraded).auth());
        EXPECT_EQ(r.status, 200) << r.body;
        // The same secret must come back: recovering the marker may not replace the key or
        // bootstrap a second identity.
        EXPECT_EQ(r.json().at("private_key_x25519"), secret_hex);
    }
    fs::remove_all(home);
}

// Alice shares one board with each of twelve friends, two more than the contact list returns, so
// that both its order and its cut-off show.
TEST(Identity, ContactsAndLookup) {
    LiveServer server;
    Caller alice = server.make_caller("Alice");
    EXPECT_EQ(server.get("/identity/contacts", alice.auth()).body, "[]");
    std::vector<Caller> friends;
    for (int i = 0; i < 12; ++i)
        friends.push_back(server.make_caller("friend" + std::to_string(i)));
    for (int i = 0; i < 12; ++i) {
        std::string board = create_board(server, alice, "b" + std::to_string(i));
        share_board(server, board, alice, friends[i]);
        // Stored times must differ for the order to be fixed.
        ASSERT_TRUE(server.db().run(
            kuv::storage::execute, "UPDATE board_shares SET created_at = ? WHERE board_id = ?",
            "2024-01-01T00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "+00:00",
            board));
    }
    auto contacts = server.get("/identity/contacts", alice.auth()).json();
    // Friend i's share is stamped with second i and the newest comes first: friend11 is at index 0
    // and friend2 at index 9, while friend1 and friend0 fall off the end.
    ASSERT_EQ(contacts.size(), 10u);
    EXPECT_EQ(contacts[0].at("id"), friends[11].identity_id);
    EXPECT_EQ(contacts[9].at("id"), friends[2].identity_id);
    EXPECT_EQ(contacts[0], json({{"id", friends[11].identity_id}, {"friendly_name", "friend11"}}));
    // Shares received make no contacts.
    EXPECT_EQ(server.get("/identity/contacts", friends[0].auth()).body, "[]");

    // Lookup folds ASCII case but answers with the stored spelling, so "aLICE" finds "Alice". It
    // doesn't trim as renaming does: "%20Alice" decodes to a name with a leading blank and is not
    // found.
    struct Case {
        std::string path;
        int status;
        std::string found;
    } cases[] = {
        {"/identity/lookup/Alice", 200, "Alice"}, {"/identity/lookup/aLICE", 200, "Alice"},
        {"/identity/lookup/%20Alice", 404, ""},   {"/identity/lookup/friend3", 200, "friend3"},
        {"/identity/lookup/nobody", 404, ""},
    };
    for (const auto& c : cases) {
        auto r = server.get(c.path, friends[0].auth());
        EXPECT_EQ(r.status, c.status) << c.path << r.body;
        if (c.status == 200) EXPECT_EQ(r.json().at("friendly_name"), c.found);
    }
    Caller eve = server.make_caller("\u00C9ve");
    // %C3%89 is É and %C3%A9 is é. "ÉVE" matches "Éve" because only the ASCII letters V and E need
    // folding; "éve" differs in a letter that is not folded.
    EXPECT_EQ(server.get("/identity/lookup/%C3%89VE", alice.auth()).status, 200);
    EXPECT_EQ(server.get("/identity/lookup/%C3%A9ve", alice.auth()).status, 404);
    EXPECT_EQ(server.get("/identity/lookup/alice").status, 401);
}

// The three notes stand for the three cases of a blob: one named by alice alone, one that has no
// file, and one that bob's note names too.
TEST(Identity, DeletionRemovesEverythingItOwnsAndOnlyUnclaimedBlobs) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    Caller bob = server.make_caller("bob");
    std::string board = create_board(server, alice, "mine");
    std::string own_note = insert_note(server, board, 0, kuv::storage::NoteType::Text, "own-key");
    insert_note(server, board, 1, kuv::storage::NoteType::Text, "never-uploaded");
    insert_note(server, board, 2, kuv::storage::NoteType::Text, "shared-key");
    std::string bobs_board = create_board(server, bob, "bob's");
    insert_note(server, bobs_board, 0, kuv::storage::NoteType::Text, "shared-key");
    write_blob(server, "own-key", "alice's");
    write_blob(server, "shared-key", "both");
    // The shares and the block give the later counts something to find; without these rows a count
    // of 0 would prove nothing.
    share_note(server, own_note, alice, bob, "read");
    share_board(server, board, alice, bob);
    insert_block(server, own_note);
    server.send_json("POST", "/invites", json::object(), alice.auth());

    // A failure part-way leaves everything in place.
    ASSERT_TRUE(server.db().run(
        kuv::storage::execute,
        "CREATE TRIGGER keep_identities BEFORE DELETE ON identities BEGIN SELECT RAISE(ABORT, "
        "'kept'); END"));
    // The trigger aborts the delete of the identities row, so the route answers 500, and whatever
    // it deleted in the same transaction has to be rolled back.
    auto failed = server.request("DELETE", "/identity/me", {}, alice.auth());
    EXPECT_EQ(failed.status, 500);
    EXPECT_TRUE(failed.json().at("message").get<std::string>().starts_with("storage error: "));
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM notes WHERE board_id = '" + board + "'"), 3);
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM devices WHERE identity_id = '" +
                                    alice.identity_id + "'"),
              1);
    // A removed file can't be rolled back with the transaction, so no blob may be gone after a
    // failed attempt.
    EXPECT_TRUE(fs::exists(server.data_dir() / "blobs" / "own-key"));
    // Must go before the second attempt, which the trigger would otherwise abort as well.
    ASSERT_TRUE(server.db().run(kuv::storage::execute, "DROP TRIGGER keep_identities"));

    auto r = server.request("DELETE", "/identity/me", {}, alice.auth());
    EXPECT_EQ(r.status, 204) << r.body;
    EXPECT_EQ(r.body, "");
    // Settled before the disk is looked at, so that the blob checks below don't meet a removal
    // still pending.
    ASSERT_TRUE(server.removals_done());
    for (const std::string& sql :
         {"SELECT COUNT(*) FROM identities WHERE id = '" + alice.identity_id + "'",
          "SELECT COUNT(*) FROM devices WHERE identity_id = '" + alice.identity_id + "'",
          "SELECT COUNT(*) FROM boards WHERE identity_id = '" + alice.identity_id + "'",
          "SELECT COUNT(*) FROM notes WHERE board_id = '" + board + "'",
          "SELECT COUNT(*) FROM note_shares WHERE note_id = '" + own_note + "'",
          "SELECT COUNT(*) FROM board_shares WHERE board_id = '" + board + "'",
          "SELECT COUNT(*) FROM blocks WHERE note_id = '" + own_note + "'"})
        EXPECT_EQ(sql_count(server, sql), 0) << sql;
    // Invites are the exception: the token alice created stays, still carrying her id in
    // created_by.
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM invite_tokens WHERE created_by = '" +
                                    alice.identity_id + "'"),
              1);
    EXPECT_FALSE(fs::exists(server.data_dir() / "blobs" / "own-key"));
    EXPECT_TRUE(fs::exists(server.data_dir() / "blobs" / "shared-key"));  // bob's note names it
    // Her device went with her, so the bearer check itself now fails: 401, not the 404 of an
    // identity that merely lacks its row.
    EXPECT_EQ(server.get("/identity/me", alice.auth()).status, 401);
    EXPECT_EQ(server.get("/boards", bob.auth()).status, 200);
}

// Requests that passed the bearer check just before DELETE "/identity/me" committed write nothing
// after it: no device, board, identity row or linked device of the identity is left, and no
// device token handed out meanwhile is admitted. Device tokens are accepted here, so that a
// surviving device would show.
TEST(Identity, DeletionIsFinalAgainstWritesThatRacedIt) {
    LiveServer server({"--legacy-device-tokens"});
    // Where the deletion lands among the writes differs from run to run, so it is tried six times,
    // each with a new identity because the last one is gone.
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Caller victim = server.make_caller("racer " + std::to_string(trial));
        // Counts finished rounds of the three writers, 24 in all, and tells the deleting thread
        // when the race is under way.
        std::atomic<int> answered{0};
        std::mutex mu;
        std::vector<std::string> tokens;
        auto add_devices = [&] {
            for (int i = 0; i < 8; ++i) {
                // A fresh device id per request keeps two requests from clashing with each other,
                // so a refusal comes from the deletion rather than from a duplicate.
                auto r = server.send_json("POST", "/auth/device",
                                          {{"device_id", kuv::platform::Uuid::new_v4().to_string()},
                                           {"identity_id", victim.identity_id},
                                           {"pub_key_x25519", ""},
                                           {"pub_key_ed25519", ""},
                                           {"name", "raced"}},
                                          victim.auth());
                // Requests that lose the race are refused, which is no failure here. Two threads
                // run this lambda, hence the lock around the shared vector.
                if (r.status == 201) {
                    std::lock_guard lock(mu);
                    tokens.push_back(r.json().at("token").get<std::string>());
                }
                ++answered;
            }
        };
        auto other_writes = [&] {
            for (int i = 0; i < 8; ++i) {
                // Replies are ignored, as each depends on the race. The rename matters most: it
                // creates a row for a caller without one, so a late one could bring the identity
                // back.
                rename(server, victim,
                       "renamed " + std::to_string(trial) + "-" + std::to_string(i));
                server.send_json("POST", "/boards", {{"name", "raced"}}, victim.auth());
                server.request("POST", "/link/init", {}, victim.auth());
                ++answered;
            }
        };
        std::thread a(add_devices), b(add_devices), c(other_writes);
        // The deletion waits for three finished rounds, which leaves up to 21 still to come and
        // lets it fall between writes rather than before or after them.
        std::thread d([&] {
            while (answered < 3) std::this_thread::yield();
            EXPECT_EQ(server.request("DELETE", "/identity/me", {}, victim.auth()).status, 204);
        });
        // With the writers joined, nothing can be written after the counts below, and tokens can
        // be read without the lock.
        for (auto* t : {&a, &b, &c, &d}) t->join();

        const std::string& id = victim.identity_id;
        EXPECT_EQ(
            sql_count(server, "SELECT COUNT(*) FROM devices WHERE identity_id = '" + id + "'"), 0);
        EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM identities WHERE id = '" + id + "'"), 0);
        EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM boards WHERE identity_id = '" + id + "'"),
                  0);
        // This covers tokens issued before the deletion as well as during it: none may be admitted
        // once the identity is gone.
        for (const auto& token : tokens)
            EXPECT_EQ(server.get("/boards/shared", {{"Authorization", "Bearer " + token}}).status,
                      401);
    }
}

// Eight identities that rename themselves at the same moment to the eight ASCII case variants of
// one name: exactly one gets it, the others are told it is taken.
TEST(Identity, ANameIsTakenOnceWhenItsCaseVariantsAreClaimedAtOnce) {
    LiveServer server;
    std::vector<Caller> callers;
    for (int i = 0; i < 8; ++i)
        callers.push_back(server.make_caller("claimant " + std::to_string(i)));
    for (int trial = 0; trial < 8; ++trial) {
        // Each trial needs a name of its own, since the winner of the last one still holds that
        // name when the next begins.
        const std::string name = "Dup" + std::to_string(trial);
        SCOPED_TRACE(name);
        std::atomic<int> ready{0};
        // Sized before the threads start, so each writes its own element without a lock and the
        // vector never reallocates.
        std::vector<int> statuses(callers.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < callers.size(); ++i) {
            // i is captured by value because the loop changes it while the threads run; the rest
            // is captured by reference and outlives them thanks to the join.
            threads.emplace_back([&, i] {
                // For i = 5, binary 101, letters 0 and 2 are raised and "Dup0" becomes "DuP0"; i =
                // 0 gives "dup0". The three letters yield eight distinct spellings, and the digit
                // stays as it is.
                std::string variant = name;  // bit k of i sets the case of letter k
                for (std::size_t k = 0; k < 3; ++k)
                    variant[k] = static_cast<char>(
                        (i >> k) & 1 ? std::toupper(static_cast<unsigned char>(variant[k]))
                                     : std::tolower(static_cast<unsigned char>(variant[k])));
                // The spelling is ready before the thread reports in. Each then spins until all
                // eight have, so the renames start as close together as possible.
                ++ready;
                while (ready < static_cast<int>(callers.size())) std::this_thread::yield();
                statuses[i] = rename(server, callers[i], variant).status;
            });
        }
        for (auto& t : threads) t.join();
        // One 200 and seven 400 account for all eight replies, so a loser can't have got a server
        // error from a clash in the database.
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 7);
        // The replies alone could hide a second row, so the table is counted too. SQLite's
        // built-in LOWER folds ASCII letters only, which is the rule for names.
        EXPECT_EQ(sql_count(server,
                            "SELECT COUNT(*) FROM identities WHERE LOWER(friendly_name) = "
                            "LOWER('" +
                                name + "')"),
                  1);
    }
}
