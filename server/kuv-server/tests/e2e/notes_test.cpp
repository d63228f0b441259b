// The note routes through HTTP against the real binary: reading, creating, changing and deleting
// notes and their blobs, who may do each, the refusals of the bearer authenticator and of the
// JSON body reader, the note events on "/ws", and the blob-key and deletion rules that keep one
// identity's content out of another's reach.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_rows.hpp"
#include "error_bodies.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/board_keys.hpp"
#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/db/shares.hpp"
#include "kuv/storage/query.hpp"
#include "shared_server.hpp"

using namespace kuv::testing;
namespace storage = kuv::storage;
namespace platform = kuv::platform;
using nlohmann::json;

namespace {

// Cases set the scene in two ways: create_note goes through the real route, while board_of,
// note_row and note_rows write rows directly, for states the route refuses or would reach slowly.
// stored() and blob_path() then look behind the replies at the row and the file. The server and
// its database are shared between cases, so each case works with its own identities, boards and
// blob keys.
class NotesTest : public SharedServerTest {
  protected:
    // A regular board of the caller, written as a row.
    std::string board_of(const Caller& owner, int position = 0) {
        storage::Board b{platform::Uuid::new_v4(), uuid_of(owner.identity_id), "Board", position,
                         platform::now_utc()};
        // A fatal assertion is not possible in a function that returns a value, so a failed insert
        // is recorded here and the id is returned all the same.
        EXPECT_TRUE(server().db().run(storage::insert_board, b));
        return b.id.to_string();
    }

    // POST "/notes" with the required members plus `extra`; the new id.
    std::string create_note(const Caller& owner, const std::string& board, json extra = {}) {
        // These are the required members with harmless values. The blob key is new on each call,
        // because a key that another note names is refused.
        json body = {{"note_type", "text"},
                     {"board_id", board},
                     {"blob_key", platform::Uuid::new_v4().to_string()},
                     {"size", 0}};
        // A member of `extra` replaces the default of the same name, so a case can override the
        // size or the key as well as add a color. The default argument is a null json, over which
        // this loop does nothing.
        for (auto& [k, v] : extra.items()) body[k] = v;
        auto r = server().send_json("POST", "/notes", body, owner.auth());
        EXPECT_EQ(r.status, 201) << r.body;
        // After a refusal the reply has no "id" and at() throws, which ends the case instead of
        // letting it go on with an empty id.
        return r.json().at("id").get<std::string>();
    }

    // A note row written directly (for keys and kinds that POST "/notes" does not make).
    std::string note_row(const std::string& board, const std::string& blob_key,
                         storage::NoteType type = storage::NoteType::Text, int schema = 0) {
        return insert_note(server(), board, 0, type, blob_key, schema);
    }

    // `count` text notes written in one transaction, note i at `position(i)` with `snippet`;
    // their ids in the order written.
    std::vector<std::string> note_rows(const std::string& board, int count,
                                       const std::function<int(int)>& position,
                                       const std::string& snippet) {
        std::vector<std::string> ids;
        // One transaction spares a commit for each row, which matters with thousands of notes. A
        // failed insert returns its error before the commit, and the check after the run reports
        // it.
        auto r = server().db().run([&](storage::Connection& c) -> storage::Result<void> {
            auto tx = storage::Transaction::begin(c, true);
            if (!tx) return std::unexpected(tx.error());
            for (int i = 0; i < count; ++i) {
                storage::Note n;
                n.id = platform::Uuid::new_v4();
                n.note_type = storage::NoteType::Text;
                n.color = "#FFFFFF";
                n.board_id = uuid_of(board);
                // The callback decides the order on the board independently of the order of
                // writing, so a case can ask for ties: i % 7 puts notes 0, 7 and 14 all at
                // position 0.
                n.position = position(i);
                n.blob_key = platform::Uuid::new_v4().to_string();
                // The index makes each content distinct: a snippet of 1,000 characters gives note
                // 42 a content of 1,003 bytes.
                n.content = platform::to_bytes(snippet + " " + std::to_string(i));
                n.created_at = platform::now_utc();
                n.updated_at = n.created_at;
                if (auto w = storage::insert_note(c, n); !w) return std::unexpected(w.error());
                ids.push_back(n.id.to_string());
            }
            return tx->commit();
        });
        EXPECT_TRUE(r) << r.error().display();
        return ids;
    }

    // This member hides the free function of the same name, so the qualified call is needed;
    // without it the name would resolve to this method again.
    void share_board(const std::string& board, const Caller& owner, const Caller& member) {
        kuv::testing::share_board(server(), board, owner, member);
    }
    // Leaving `dek` out writes a share without a wrapped key, a state that the "encrypted" flag
    // depends on.
    void share_note(const std::string& note, const Caller& owner, const Caller& to,
                    const std::string& permission,
                    std::optional<storage::Bytes> dek = std::nullopt) {
        kuv::testing::share_note(server(), note, owner, to, permission, dek);
    }

    // Two outcomes are kept apart: a query that fails is a test failure, while an empty optional
    // means that there is no such row. Cases that expect the row dereference the result directly.
    std::optional<storage::Note> stored(const std::string& id) {
        auto n = server().db().run(storage::fetch_note, uuid_of(id));
        EXPECT_TRUE(n);
        return n ? *n : std::nullopt;
    }

    // A slash in the key becomes a directory below "blobs", which is why keys can clash by nesting
    // as well as by being equal.
    std::filesystem::path blob_path(const std::string& key) {
        return server().data_dir() / "blobs" / key;
    }
    // Puts a file in the store with no note naming it, which uploading through a note cannot do.
    void write_blob_file(const std::string& key, const std::string& bytes) {
        write_blob(server(), key, bytes);
    }
};

// ---- creation and reading ----

TEST_F(NotesTest, CreatedNoteReadsBackWithDefaultsAndZeroOffsetTimes) {
    Caller owner = who("owner");
    std::string board = board_of(owner);
    // The size is 2^32, one more than 32 unsigned bits hold, so a narrowing on the way in or out
    // would show. The null color and position must act as if they were absent.
    json body = {{"note_type", "voice"},
                 {"board_id", board},
                 {"blob_key", "k-" + platform::Uuid::new_v4().to_string()},
                 {"size", 4294967296},
                 {"color", nullptr},
                 {"position", nullptr}};
    auto created = server().send_json("POST", "/notes", body, owner.auth());
    ASSERT_EQ(created.status, 201) << created.body;
    // The creation answers with the id alone; the defaults are seen only by reading the note back.
    ASSERT_EQ(created.json().size(), 1u);
    std::string id = created.json().at("id").get<std::string>();
    // Parsing and printing the id again gives the same text, so the server sent the canonical
    // spelling.
    EXPECT_EQ(platform::Uuid::parse(id)->to_string(), id);

    auto got = server().get("/notes/" + id, owner.auth());
    ASSERT_EQ(got.status, 200) << got.body;
    json note = got.json();
    std::vector<std::string> members;
    for (auto& [k, v] : note.items()) members.push_back(k);
    // The eleven members of a plain note, in record order (json keeps them sorted, so compare
    // the text's prefix too).
    EXPECT_EQ(got.body.rfind("{\"id\":", 0), 0u);
    // The eleven are id, note_type, color, board_id, position, blob_key, size, schema_version,
    // encrypted, created_at and updated_at. Optional members are left out instead of being sent as
    // null, as the checks below show.
    EXPECT_EQ(members.size(), 11u) << got.body;
    EXPECT_EQ(note["note_type"], "voice");
    EXPECT_EQ(note["color"], "#FFFFFF");
    EXPECT_EQ(note["board_id"], board);
    EXPECT_EQ(note["position"], 0);
    EXPECT_EQ(note["blob_key"], body["blob_key"]);
    EXPECT_EQ(note["size"], 4294967296);
    EXPECT_EQ(note["schema_version"], 0);
    EXPECT_EQ(note["encrypted"], true);  // the owner holds the board's key
    EXPECT_FALSE(note.contains("snippet"));
    EXPECT_FALSE(note.contains("shared"));
    EXPECT_FALSE(note.contains("is_journal"));
    std::string created_at = note["created_at"];
    // A new note has one time in both members; a change to it moves only updated_at.
    EXPECT_EQ(created_at, note["updated_at"].get<std::string>());
    // The last six characters are the offset: UTC is written as "+00:00" and not as "Z".
    EXPECT_EQ(created_at.substr(created_at.size() - 6), "+00:00") << created_at;
    EXPECT_EQ(created_at.find('Z'), std::string::npos);

    // Given members are stored as sent.
    std::string full =
        create_note(owner, board, {{"color", "#123456"}, {"position", -3}, {"snippet", "héllo"}});
    json f = server().get("/notes/" + full, owner.auth()).json();
    EXPECT_EQ(f["color"], "#123456");
    // A negative position is valid and comes back unchanged.
    EXPECT_EQ(f["position"], -3);
    EXPECT_EQ(f["snippet"], "héllo");
}

TEST_F(NotesTest, StoredTimesAreWrittenWithTheFewestFractionDigits) {
    Caller owner = who("owner");
    std::string id = create_note(owner, board_of(owner));
    // The times are set in the table because the route would store the present moment, whose
    // fraction cannot be predicted.
    sql("UPDATE notes SET created_at = '2024-03-01T10:00:00+00:00', "
        "updated_at = '2024-03-01T10:00:00.250+00:00' WHERE id = '" +
        id + "'");
    json note = server().get("/notes/" + id, owner.auth()).json();
    EXPECT_EQ(note["created_at"], "2024-03-01T10:00:00+00:00");
    // A whole second gets no fraction, and a quarter second reads .250 and not .25, so the
    // trailing zero of the three digits is kept.
    EXPECT_EQ(note["updated_at"], "2024-03-01T10:00:00.250+00:00");
}

TEST_F(NotesTest, CreationRefusals) {
    Caller owner = who("owner");
    Caller other = who("other");
    std::string board = board_of(owner);
    std::string shared_board = board_of(other);
    // The caller may read this board as a member, yet creating a note on it is refused just as on
    // a board that does not exist.
    share_board(shared_board, other, owner);

    struct Case {
        json extra;
        int status;
        std::string body;
    } cases[] = {
        {{{"note_type", "Text"}}, 400, bad_request_body("unknown note_type: Text")},
        {{{"board_id", shared_board}}, 403, forbidden_body("no access to this board")},
        {{{"board_id", platform::Uuid::new_v4().to_string()}},
         403,
         forbidden_body("no access to this board")},
    };
    for (const auto& c : cases) {
        // The body is valid until the case's own members replace some of it, so the refusal can
        // only come from those. The fresh blob key also identifies the row that must not exist.
        json body = {{"note_type", "text"},
                     {"board_id", board},
                     {"blob_key", platform::Uuid::new_v4().to_string()},
                     {"size", 1}};
        for (auto& [k, v] : c.extra.items()) body[k] = v;
        auto r = server().send_json("POST", "/notes", body, owner.auth());
        EXPECT_EQ(r.status, c.status) << c.extra;
        EXPECT_EQ(r.body, c.body);
        auto rows = server().db().run(storage::fetch_optional,
                                      "SELECT COUNT(*) FROM notes WHERE blob_key = ?",
                                      storage::first_i64, body["blob_key"].get<std::string>());
        // The outer dereference takes the query's result and the inner one its optional row;
        // COUNT(*) yields a row even when it counts nothing.
        EXPECT_EQ(**rows, 0) << "nothing written for " << c.extra;
    }
}

TEST_F(NotesTest, ListNotesFlagsSharedAndEncryptedPerCaller) {
    Caller owner = who("owner");
    Caller keyed = who("member with key");
    Caller plain = who("member without key");
    std::string board = board_of(owner);
    share_board(board, owner, keyed);
    share_board(board, owner, plain);
    // Both members share the board and differ only in this key, which is what makes the board's
    // notes "encrypted" for one of them.
    ASSERT_TRUE(server().db().run(storage::upsert_board_key, board, keyed.identity_id,
                                  storage::Bytes{1, 2}));
    // The note for position 2 is created first, so a list in order of creation would come out the
    // wrong way round.
    std::string second = create_note(owner, board, {{"position", 2}});
    std::string first = create_note(owner, board, {{"position", 1}});
    share_note(second, owner, plain, "read");  // no wrapped key on the share

    // Reduces a list to one string for each note, its id followed by the flags that are set, so
    // that order and flags are compared together. The extra "page" parameter must be ignored and
    // the full list returned.
    auto flags = [&](const Caller& c) {
        auto r = server().get("/notes?board_id=" + board + "&page=3", c.auth());
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> out;
        for (const auto& n : r.json()) {
            out.push_back(n["id"].get<std::string>() + (n.contains("shared") ? " shared" : "") +
                          (n["encrypted"].get<bool>() ? " encrypted" : ""));
        }
        return out;
    };
    // "shared" is shown to the owner alone: the keyed member sees the same note without it.
    EXPECT_EQ(flags(owner),
              (std::vector<std::string>{first + " encrypted", second + " shared encrypted"}));
    EXPECT_EQ(flags(keyed),
              (std::vector<std::string>{first + " encrypted", second + " encrypted"}));
    // In the list the direct share is enough to mark the second note as encrypted for this caller,
    // even without a wrapped key. The first note has neither share nor board key behind it.
    EXPECT_EQ(flags(plain), (std::vector<std::string>{first, second + " encrypted"}));

    // One note read alone: a share without a wrapped key is not "encrypted"; with one it is.
    EXPECT_EQ(server().get("/notes/" + second, plain.auth()).json()["encrypted"], false);
    // Sharing again with a key changes the existing share, and the same read then answers true.
    share_note(second, owner, plain, "read", storage::Bytes{9});
    EXPECT_EQ(server().get("/notes/" + second, plain.auth()).json()["encrypted"], true);
    // The "shared" member belongs to lists; a single note leaves it out even for its owner.
    EXPECT_FALSE(server().get("/notes/" + second, owner.auth()).json().contains("shared"));

    // An empty board, a board that does not exist, and no board at all.
    std::string empty = board_of(owner);
    EXPECT_EQ(server().get("/notes?board_id=" + empty, owner.auth()).body, "[]");
    auto missing =
        server().get("/notes?board_id=" + platform::Uuid::new_v4().to_string(), owner.auth());
    // An unknown board answers like one the caller may not see, so the reply does not tell the two
    // apart.
    EXPECT_EQ(missing.status, 403);
    EXPECT_EQ(missing.body, forbidden_body("no access to this board"));
    auto no_query = server().get("/notes", owner.auth());
    EXPECT_EQ(no_query.status, 400);
    // A missing query parameter is refused with a plain text of its own and not with a JSON error
    // body.
    EXPECT_EQ(no_query.body, "Failed to deserialize query string: missing field `board_id`");
}

TEST_F(NotesTest, GetNoteRefusalsAndFixedPaths) {
    Caller owner = who("owner");
    std::string id = create_note(owner, board_of(owner));
    auto unknown = server().get("/notes/" + platform::Uuid::new_v4().to_string(), owner.auth());
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, kNotFoundBody);
    auto bad = server().get("/notes/not-a-uuid", owner.auth());
    EXPECT_EQ(bad.status, 400);
    // An id that is no UUID is refused in plain text, while the unknown but well-formed id above
    // gets the JSON body of a 404.
    EXPECT_EQ(bad.header("content-type").rfind("text/plain", 0), 0u) << bad.body;
    // Fixed paths are never read as note ids.
    EXPECT_EQ(server().get("/notes/legacy-text", owner.auth()).status, 200);
    EXPECT_EQ(server().get("/notes/titles", owner.auth()).status, 200);
}

TEST_F(NotesTest, LegacyTextNotesAreTheCallersOwnTextNotesAtVersionZero) {
    Caller owner = who("owner");
    Caller other = who("other");
    std::string board = board_of(owner);
    // The one row that must be listed. The others differ from it in type, in schema version or in
    // the owner of their board.
    std::string legacy = note_row(board, platform::Uuid::new_v4().to_string());
    note_row(board, platform::Uuid::new_v4().to_string(), storage::NoteType::Voice);
    note_row(board, platform::Uuid::new_v4().to_string(), storage::NoteType::Image);
    note_row(board, platform::Uuid::new_v4().to_string(), storage::NoteType::Text, 1);
    std::string foreign = board_of(other);
    note_row(foreign, platform::Uuid::new_v4().to_string());
    // Sharing the foreign board gives the caller read access to its note, which still must not
    // count as the caller's own.
    share_board(foreign, other, owner);

    auto r = server().get("/notes/legacy-text", owner.auth());
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, json::array({legacy}).dump());
}

// A large board is streamed as the client takes it, with the bytes of the whole answer: each
// note exactly as it reads alone, in position order (ties in the order they were written).
TEST_F(NotesTest, LargeBoardListIsStreamedWithTheSameBytes) {
    Caller owner = who("owner");
    std::string board = board_of(owner);
    // Beyond the whole-answer budget: 1,000 notes of about 1,400 bytes each.
    std::vector<std::string> ids = note_rows(
        board, 1000, [](int i) { return i % 7; }, std::string(1000, 's'));
    // The storage query supplies the expected order. With 1,000 notes on seven positions, 143
    // share each of positions 0 to 5 and 142 share position 6, so most of the order rests on how
    // ties are settled.
    auto stored = server().db().run(storage::fetch_board_notes, uuid_of(board));
    ASSERT_TRUE(stored && stored->size() == ids.size());
    std::string want = "[";
    for (const auto& n : *stored) {
        // The text is longer than "[" once a note has been added, so the comma goes before the
        // second note and those after it.
        if (want.size() > 1) want += ",";
        auto one = server().get("/notes/" + n.id.to_string(), owner.auth());
        ASSERT_EQ(one.status, 200) << one.body;
        // The expected answer is put together from single reads, so a list that wrote a note
        // differently from the single route would fail byte for byte.
        want += one.body;
    }
    want += "]";
    auto r = server().get("/notes?board_id=" + board, owner.auth());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("transfer-encoding"), "chunked");
    EXPECT_EQ(r.body, want);
    // HEAD must announce the same chunked answer as GET without sending any of it.
    auto head = server().request("HEAD", "/notes?board_id=" + board, {}, owner.auth());
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("transfer-encoding"), "chunked");
    EXPECT_EQ(head.body, "");
}

// An answer is one view of the board: while a note moves from the front of a large board to its
// end and back, every answer lists each note exactly once.
TEST_F(NotesTest, AListIsOneViewOfTheBoardWhileItsNotesMove) {
    Caller owner = who("owner");
    std::string board = board_of(owner);
    constexpr int kNotes = 3000;
    std::vector<std::string> ids = note_rows(
        board, kNotes, [](int i) { return i; }, std::string(100, 's'));
    // Set by the test's own thread and read by the mover, hence atomic.
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        for (int i = 0; !stop; ++i) {
            // The note starts at position 0 among 0 to 2999. Even rounds send it to 3000, behind
            // the last, and odd ones to -1, in front of the first, so a list read in several steps
            // could meet it twice or not at all.
            json at = {{"position", i % 2 ? -1 : kNotes}};
            EXPECT_EQ(server().send_json("PATCH", "/notes/" + ids[0], at, owner.auth()).status,
                      200);
            // Moves all through each list, without keeping the lists behind a queue of writes.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        auto r = server().get("/notes?board_id=" + board, owner.auth());
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.header("transfer-encoding"), "chunked");  // read whole, written as taken
        // Both counts are needed. A note listed twice while another is missing leaves the length
        // at 3000 but only 2999 distinct ids; a note merely repeated gives 3001 entries with 3000
        // ids.
        std::set<std::string> seen;
        auto listed = r.json();
        for (const auto& n : listed) seen.insert(n.at("id").get<std::string>());
        EXPECT_EQ(listed.size(), static_cast<std::size_t>(kNotes));
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(kNotes));
    }
    stop = true;
    mover.join();
}

TEST_F(NotesTest, NoteTitlesListTheCallersNotesNewestFirst) {
    Caller owner = who("owner");
    Caller other = who("other");
    std::string board = board_of(owner);
    std::string older = create_note(owner, board);
    std::string newer = create_note(owner, board);
    // Fixed times replace those of two creations that may lie too close together to order
    // reliably.
    sql("UPDATE notes SET updated_at = '2024-01-01T00:00:00+00:00' WHERE id = '" + older + "'");
    sql("UPDATE notes SET updated_at = '2025-01-01T00:00:00.5+00:00' WHERE id = '" + newer + "'");
    ASSERT_EQ(
        server()
            .send_json("PATCH", "/notes/" + newer + "/title", {{"title_b64", "AAE="}}, owner.auth())
            .status,
        204);
    // Reading a note through a share does not put it among the caller's titles, so two rows are
    // expected and not three.
    std::string foreign = create_note(other, board_of(other));
    share_note(foreign, other, owner, "read");

    auto r = server().get("/notes/titles", owner.auth());
    ASSERT_EQ(r.status, 200);
    json rows = r.json();
    ASSERT_EQ(rows.size(), 2u) << r.body;
    EXPECT_EQ(rows[0]["id"], newer);
    EXPECT_EQ(rows[0]["title_b64"], "AAE=");
    EXPECT_EQ(rows[1]["id"], older);
    // A note without a title is still listed, with the member sent as null.
    EXPECT_TRUE(rows[1]["title_b64"].is_null());
    EXPECT_EQ(rows[1]["updated_at"], "2024-01-01T00:00:00+00:00");  // as stored
    // The parsed json sorts its members, so the raw text is needed to see that "id" is written
    // first.
    EXPECT_EQ(r.body.substr(0, 7), "[{\"id\":");
}

// ---- who may do what ----

// One table over every note route: a fresh note on the owner's board per caller, reached as its
// owner, as a member of the shared board, through a note share of each level, or not at all.
TEST_F(NotesTest, AccessMatrix) {
    Caller owner = who("owner");
    std::string board = board_of(owner);
    const std::string no_note = forbidden_body("no access to this note");
    const std::string no_board = forbidden_body("no access to this board");
    const std::string no_write = forbidden_body("write permission required");
    const std::string no_write_on = forbidden_body("no write permission on note");
    const std::string no_delete = forbidden_body("delete permission required");

    struct Expect {
        int status;
        std::string body;  // checked when the status is a refusal
    };
    // There are two texts for a missing write permission: the blob and the general change answer
    // with one, the title and the schema version with the other.
    const Expect ok{200, ""}, done{204, ""}, made{201, ""}, not_note{403, no_note},
        not_board{403, no_board}, not_writer{403, no_write}, not_writer_on{403, no_write_on},
        not_deleter{403, no_delete};

    // The calls, in the order they are made (the note is gone after "delete"); the blob read
    // also answers the owner's bytes when it is allowed.
    struct Call {
        const char* what;
        // Each call takes the note's id, though "list" and "create" work on the board and ignore
        // it. The lambdas capture the board by reference.
        std::function<HttpReply(const Caller&, const std::string& note)> send;
        // Null means that the body of a successful call is not compared.
        const char* body_when_ok = nullptr;
    };
    // The order matters: the blob is read before it is overwritten, and the deletion comes after
    // the calls that need the note. "create" can follow it because it makes a note of its own on
    // the same board.
    const std::vector<Call> calls = {
        {"get", [&](const Caller& c,
                    const std::string& note) { return server().get("/notes/" + note, c.auth()); }},
        {"list",
         [&](const Caller& c, const std::string&) {
             return server().get("/notes?board_id=" + board, c.auth());
         }},
        {"get_blob",
         [&](const Caller& c, const std::string& note) {
             return server().get("/notes/" + note + "/blob", c.auth());
         },
         "owner's"},
        {"put_blob",
         [&](const Caller& c, const std::string& note) {
             return server().request("PUT", "/notes/" + note + "/blob", "new", c.auth());
         }},
        {"patch",
         [&](const Caller& c, const std::string& note) {
             return server().send_json("PATCH", "/notes/" + note, {{"color", "#000000"}}, c.auth());
         }},
        {"title",
         [&](const Caller& c, const std::string& note) {
             return server().send_json("PATCH", "/notes/" + note + "/title",
                                       {{"title_b64", "AA=="}}, c.auth());
         }},
        {"schema",
         [&](const Caller& c, const std::string& note) {
             return server().send_json("PATCH", "/notes/" + note + "/schema-version",
                                       {{"schema_version", 1}}, c.auth());
         }},
        {"delete",
         [&](const Caller& c, const std::string& note) {
             return server().request("DELETE", "/notes/" + note, {}, c.auth());
         }},
        {"create",
         [&](const Caller& c, const std::string&) {
             return server().send_json("POST", "/notes",
                                       {{"note_type", "text"},
                                        {"board_id", board},
                                        {"blob_key", platform::Uuid::new_v4().to_string()},
                                        {"size", 0}},
                                       c.auth());
         }},
    };
    // The names follow the order of the calls above and of the columns below, and kCalls is their
    // number, nine. Only that number is checked against the list, so a new call has to go into the
    // same place in all three.
    enum { kGet, kList, kGetBlob, kPutBlob, kPatch, kTitle, kSchema, kDelete, kCreate, kCalls };

    struct Row {
        std::string role;  // "owner", "member", "read", "write", "delete", "stranger"
        // A row with too few columns still compiles: the remaining entries get status 0, which no
        // reply matches.
        std::array<Expect, kCalls> expect;
    };
    // clang-format off
    const std::vector<Row> rows = {
        //          get       list       get_blob  put_blob    patch       title          schema         delete       create
        {"owner",    {ok,       ok,        ok,       ok,         ok,         done,          done,          done,        made}},
        {"member",   {ok,       ok,        ok,       not_writer, not_writer, not_writer_on, not_writer_on, not_deleter, not_board}},
        {"read",     {ok,       not_board, ok,       not_writer, not_writer, not_writer_on, not_writer_on, not_deleter, not_board}},
        {"write",    {ok,       not_board, ok,       ok,         ok,         done,          done,          not_deleter, not_board}},
        {"delete",   {ok,       not_board, ok,       ok,         ok,         done,          done,          done,        not_board}},
        {"stranger", {not_note, not_board, not_note, not_writer, not_writer, not_writer_on, not_writer_on, not_deleter, not_board}},
    };
    // clang-format on
    ASSERT_EQ(calls.size(), std::size_t{kCalls});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.role);
        // A new identity for each role keeps the board or note share of one row from helping the
        // next.
        Caller caller = row.role == "owner" ? owner : who(row.role);
        // Each role starts from a fresh note, since an earlier row may have changed or deleted its
        // own.
        std::string note = create_note(owner, board);
        ASSERT_EQ(
            server().request("PUT", "/notes/" + note + "/blob", "owner's", owner.auth()).status,
            200);
        // "stranger" gets no share of any kind, and the owner needs none.
        if (row.role == "member") share_board(board, owner, caller);
        if (row.role == "read" || row.role == "write" || row.role == "delete")
            share_note(note, owner, caller, row.role);

        for (std::size_t i = 0; i < calls.size(); ++i) {
            const Call& call = calls[i];
            const Expect& e = row.expect[i];
            HttpReply r = call.send(caller, note);
            EXPECT_EQ(r.status, e.status) << call.what << ": " << r.body;
            // Only refusals have a text in the table; a successful call is judged by its status,
            // and the blob read by its bytes as well.
            if (e.status >= 400) EXPECT_EQ(r.body, e.body) << call.what;
            if (e.status == 200 && call.body_when_ok) EXPECT_EQ(r.body, call.body_when_ok);
        }

        // A refused change leaves the note as it was.
        if (row.expect[kPatch].status == 403) {
            // In this table a role that may not patch may not set the title, set the version or
            // delete either, so the note must still be there with its defaults.
            auto n = stored(note);
            ASSERT_TRUE(n);
            EXPECT_EQ(n->color, "#FFFFFF");
            EXPECT_FALSE(n->title);
            EXPECT_EQ(n->schema_version, 0);
        }
        if (row.expect[kPutBlob].status == 403) {
            EXPECT_EQ(server().get("/notes/" + note + "/blob", owner.auth()).body, "owner's");
        }
    }
}

// ---- updates ----

TEST_F(NotesTest, PatchNoteWritesOnlyTheGivenFields) {
    Caller owner = who("owner");
    std::string id = create_note(owner, board_of(owner), {{"size", 7}, {"snippet", "old"}});
    // An old time makes a later write visible: whatever the server stamps will differ from it.
    sql("UPDATE notes SET updated_at = '2024-01-01T00:00:00+00:00' WHERE id = '" + id + "'");

    // A body without members succeeds and writes nothing, not even the time of the last change.
    auto empty = server().send_json("PATCH", "/notes/" + id, json::object(), owner.auth());
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(platform::format_rfc3339(stored(id)->updated_at), "2024-01-01T00:00:00+00:00");

    ASSERT_EQ(server()
                  .send_json("PATCH", "/notes/" + id, {{"position", 5}, {"size", 99}}, owner.auth())
                  .status,
              200);
    auto n = stored(id);
    EXPECT_EQ(n->position, 5);
    // "size" is accepted in the body but has no effect: it stays 7 although 99 was sent.
    EXPECT_EQ(n->size, 7);
    EXPECT_EQ(n->color, "#FFFFFF");
    EXPECT_EQ(platform::to_string(n->content), "old");
    EXPECT_NE(platform::format_rfc3339(n->updated_at), "2024-01-01T00:00:00+00:00");

    ASSERT_EQ(server().send_json("PATCH", "/notes/" + id, {{"snippet", ""}}, owner.auth()).status,
              200);
    EXPECT_TRUE(stored(id)->content.empty());
    // An empty snippet clears the content, and a note without content has no "snippet" member.
    EXPECT_FALSE(server().get("/notes/" + id, owner.auth()).json().contains("snippet"));

    // The note is looked up even when there is nothing to change, so an empty body does not turn a
    // missing note into a success.
    auto missing = server().send_json("PATCH", "/notes/" + platform::Uuid::new_v4().to_string(),
                                      json::object(), owner.auth());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, kNotFoundBody);
}

// A failure in a later field leaves the earlier ones unwritten: the body applies whole or not.
TEST_F(NotesTest, PatchNoteAppliesItsFieldsInOneTransaction) {
    Caller owner = who("owner");
    std::string id = create_note(owner, board_of(owner), {{"snippet", "before"}});
    auto before = stored(id);
    // The trigger refuses only a write to the content column. Position and color could be written,
    // so if each field were saved on its own, position 9 would remain after the failure.
    sql("CREATE TRIGGER refuse_content BEFORE UPDATE OF content ON notes "
        "BEGIN SELECT RAISE(ABORT, 'content refused'); END");
    auto r = server().send_json("PATCH", "/notes/" + id,
                                {{"position", 9}, {"color", "#ABCDEF"}, {"snippet", "after"}},
                                owner.auth());
    // Dropped before the checks, because the database is shared and a leftover trigger would break
    // later cases.
    sql("DROP TRIGGER refuse_content");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["code"], "internal");
    auto after = stored(id);
    EXPECT_EQ(after->position, before->position);
    EXPECT_EQ(after->color, before->color);
    // The time of change is rolled back with the fields, so a failed patch leaves no trace in the
    // row.
    EXPECT_EQ(after->updated_at, before->updated_at);
    EXPECT_EQ(platform::to_string(after->content), "before");
}

TEST_F(NotesTest, TitleAndSchemaVersion) {
    Caller owner = who("owner");
    Caller stranger = who("stranger");
    std::string id = create_note(owner, board_of(owner));
    const std::string title = "/notes/" + id + "/title";

    auto set = server().send_json("PATCH", title, {{"title_b64", "aGk="}}, owner.auth());
    EXPECT_EQ(set.status, 204);
    EXPECT_EQ(set.body, "");
    EXPECT_EQ(server().get("/notes/" + id, owner.auth()).json()["title_b64"], "aGk=");
    server().send_json("PATCH", title, {{"title_b64", ""}}, owner.auth());
    ASSERT_TRUE(stored(id)->title);
    EXPECT_TRUE(stored(id)->title->empty());  // an empty title, not none
    // A body without the member clears the title, just as an explicit null does further down; only
    // an empty string is kept as a title.
    server().send_json("PATCH", title, json::object(), owner.auth());
    EXPECT_FALSE(stored(id)->title);
    // Sets a title again so that the null has something to clear.
    server().send_json("PATCH", title, {{"title_b64", "aGk="}}, owner.auth());
    server().send_json("PATCH", title, {{"title_b64", nullptr}}, owner.auth());
    EXPECT_FALSE(stored(id)->title);

    // The first lacks its padding, the second has a character outside the alphabet, and the third
    // has a space that is refused and not skipped.
    for (std::string bad : {"aGk", "aG!=", "a GkK"}) {
        auto r = server().send_json("PATCH", title, {{"title_b64", bad}}, owner.auth());
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(r.body, bad_request_body("bad base64"));
    }
    // The permission comes before the body's content.
    auto r = server().send_json("PATCH", title, {{"title_b64", "aGk"}}, stranger.auth());
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, forbidden_body("no write permission on note"));

    // The version may go down and may be negative: the route stores the number as it comes.
    for (int v : {7, -1}) {
        auto s = server().send_json("PATCH", "/notes/" + id + "/schema-version",
                                    {{"schema_version", v}}, owner.auth());
        EXPECT_EQ(s.status, 204);
        EXPECT_EQ(stored(id)->schema_version, v);
    }
    auto none = server().send_json("PATCH", "/notes/" + id + "/schema-version", json::object(),
                                   owner.auth());
    // The version is required, unlike the title, whose absence has a meaning of its own.
    EXPECT_EQ(none.status, 422) << none.body;

    // A missing note: no write permission rather than not found.
    std::string gone = platform::Uuid::new_v4().to_string();
    for (const auto& [path, body] : std::vector<std::pair<std::string, json>>{
             {"/title", json::object()}, {"/schema-version", {{"schema_version", 1}}}}) {
        auto m = server().send_json("PATCH", "/notes/" + gone + path, body, owner.auth());
        EXPECT_EQ(m.status, 403) << path;
        EXPECT_EQ(m.body, forbidden_body("no write permission on note"));
    }
}

// ---- blobs ----

TEST_F(NotesTest, BlobsUploadAndDownloadWholeWithoutTouchingTheNote) {
    Caller owner = who("owner");
    std::string id = create_note(owner, board_of(owner), {{"size", 3}});
    const std::string path = "/notes/" + id + "/blob";

    // A note whose blob was not uploaded yet answers 200 with no bytes, not 404.
    auto never = server().get(path, owner.auth());
    EXPECT_EQ(never.status, 200);
    EXPECT_EQ(never.header("content-type"), "application/octet-stream");
    EXPECT_EQ(never.body, "");

    auto before = stored(id);
    // The length is given because the text starts with a zero byte, at which the plain constructor
    // would stop. The nine bytes are three binary ones, a space and "first".
    std::string bytes("\x00\xff\x01 first", 9);
    auto up = server().request("PUT", path, bytes, owner.auth());
    EXPECT_EQ(up.status, 200);
    EXPECT_EQ(up.body, "");
    EXPECT_EQ(server().get(path, owner.auth()).body, bytes);
    // The second blob is shorter than the first, so a tail left over from an overwrite in place
    // would show.
    server().request("PUT", path, "2nd", owner.auth());
    EXPECT_EQ(server().get(path, owner.auth()).body, "2nd");
    server().request("PUT", path, "", owner.auth());
    auto emptied = server().get(path, owner.auth());
    EXPECT_EQ(emptied.status, 200);
    EXPECT_EQ(emptied.body, "");
    auto after = stored(id);
    // The note's size is what its creator declared: uploads of 9, 3 and 0 bytes leave it at 3.
    EXPECT_EQ(after->size, 3);
    EXPECT_EQ(after->updated_at, before->updated_at);

    // The limit is 2 * 1024 * 1024 = 2,097,152 bytes and is itself allowed; one byte more is
    // refused with 413.
    EXPECT_EQ(server().request("PUT", path, std::string(2'097'152, 'x'), owner.auth()).status, 200);
    EXPECT_EQ(server().request("PUT", path, std::string(2'097'153, 'x'), owner.auth()).status, 413);

    std::string gone = "/notes/" + platform::Uuid::new_v4().to_string() + "/blob";
    EXPECT_EQ(server().get(gone, owner.auth()).body, kNotFoundBody);
    EXPECT_EQ(server().request("PUT", gone, "x", owner.auth()).body, kNotFoundBody);
    EXPECT_EQ(server().get("/notes/nope/blob", owner.auth()).status, 400);
    EXPECT_EQ(server().get(path).status, 401);
}

// ---- client-chosen blob keys ----

// Keys the store would refuse, and keys another note already names, are refused before anything
// is written: a note of one's own must not reach another identity's blob.
TEST_F(NotesTest, CreationRefusesUnsafeAndTakenBlobKeys) {
    Caller victim = who("victim");
    Caller thief = who("thief");
    std::string victim_note = create_note(victim, board_of(victim));
    // The key is read from the table so that the other caller can name it exactly.
    std::string victim_key = stored(victim_note)->blob_key;
    ASSERT_EQ(
        server().request("PUT", "/notes/" + victim_note + "/blob", "secret", victim.auth()).status,
        200);
    std::string thief_board = board_of(thief);

    // Two reasons are told apart: a well-formed key that belongs to another note, and a key of a
    // shape the store does not take, such as one that is empty, absolute, or has an empty, "." or
    // ".." segment.
    struct Case {
        std::string key;
        std::string reason;
    } cases[] = {
        {victim_key, "blob_key already in use"},
        {"", "invalid blob_key"},
        {"../kuv.db", "invalid blob_key"},
        {"/etc/passwd", "invalid blob_key"},
        {"a/../../x", "invalid blob_key"},
        {"a//b", "invalid blob_key"},
        {"./a", "invalid blob_key"},
        {"C:x", "invalid blob_key"},
        {"a\\b", "invalid blob_key"},  // the store takes "\" as "/": another key's file
    };
    for (const auto& c : cases) {
        auto r = server().send_json(
            "POST", "/notes",
            {{"note_type", "text"}, {"board_id", thief_board}, {"blob_key", c.key}, {"size", 0}},
            thief.auth());
        EXPECT_EQ(r.status, 400) << c.key;
        EXPECT_EQ(r.body, bad_request_body(c.reason)) << c.key;
    }
    auto rows = server().db().run(storage::fetch_board_notes, uuid_of(thief_board));
    EXPECT_TRUE(rows->empty());
    // The existing blob is read again after the refusals to show that none of them touched it.
    EXPECT_EQ(server().get("/notes/" + victim_note + "/blob", victim.auth()).body, "secret");

    // Keys with subdirectories are fine.
    create_note(thief, thief_board,
                {{"blob_key", "audio/" + platform::Uuid::new_v4().to_string()}});
}

// A clashing row that appears between the key check and the insert (here written by a trigger)
// refuses the creation, and its transaction leaves nothing behind.
TEST_F(NotesTest, CreationMeetingAClashingKeyAfterItsInsertWritesNothing) {
    Caller owner = who("owner");
    std::string board = board_of(owner);
    std::string twin = platform::Uuid::new_v4().to_string();
    // The trigger fires after the route's own insert, when a check made before it has already
    // passed, so the clash must be noticed afterwards. By default SQLite does not let a trigger
    // fire itself again, so one twin is written. It goes on the same board.
    sql("CREATE TRIGGER racing_twin AFTER INSERT ON notes WHEN NEW.blob_key = 'raced-key' "
        "BEGIN INSERT INTO notes (id, note_type, content, color, board_id, position, blob_key, "
        "size, created_at, updated_at) VALUES ('" +
        twin +
        "', 'text', x'', '#FFFFFF', NEW.board_id, 0, NEW.blob_key, 0, NEW.created_at, "
        "NEW.updated_at); END");
    auto r = server().send_json(
        "POST", "/notes",
        {{"note_type", "text"}, {"board_id", board}, {"blob_key", "raced-key"}, {"size", 0}},
        owner.auth());
    sql("DROP TRIGGER racing_twin");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, bad_request_body("blob_key already in use"));
    auto notes = server().db().run(storage::fetch_board_notes, uuid_of(board));
    // Since both rows were on this board, an empty list shows that the route's note and the twin
    // were undone together.
    EXPECT_TRUE(notes->empty());
}

// Keys nest by segments: a key below another note's key, or above it, would make one of the two
// a directory and break every read and write of that note (and its owner's export). Refused both
// ways, whether or not the other note's blob was uploaded yet.
TEST_F(NotesTest, KeysAboveOrBelowAnotherNotesKeyAreRefused) {
    Caller victim = who("victim");
    Caller thief = who("thief");
    // Keys are compared across the whole server, so a tag of their own keeps these apart from the
    // keys of other cases.
    const std::string tag = platform::Uuid::new_v4().to_string();
    const std::string uploaded = "up-" + tag, pending = "pend-" + tag, nested = "nest-" + tag;
    std::string victim_board = board_of(victim);
    std::string up_note = create_note(victim, victim_board, {{"blob_key", uploaded}});
    std::string pending_note = create_note(victim, victim_board, {{"blob_key", pending}});
    // Only the deepest key is named by a note. That makes "nest/a" and "nest" directories above
    // it, without a note or an upload of their own.
    create_note(victim, victim_board, {{"blob_key", nested + "/a/b"}});
    ASSERT_EQ(
        server().request("PUT", "/notes/" + up_note + "/blob", "secret", victim.auth()).status,
        200);

    std::string thief_board = board_of(thief);
    // The first three keys lie below an existing one, which would have to be a file and a
    // directory at once. The next two lie above the nested key, and the last goes one segment
    // deeper than it.
    for (const std::string& key : {uploaded + "/x", pending + "/x", pending + "/x/y", nested,
                                   nested + "/a", nested + "/a/b/c"}) {
        auto r = server().send_json(
            "POST", "/notes",
            {{"note_type", "text"}, {"board_id", thief_board}, {"blob_key", key}, {"size", 0}},
            thief.auth());
        EXPECT_EQ(r.status, 400) << key;
        EXPECT_EQ(r.body, bad_request_body("blob_key already in use")) << key;
    }
    EXPECT_TRUE(server().db().run(storage::fetch_board_notes, uuid_of(thief_board))->empty());

    // Neighbours that only share leading characters, or a directory, are fine.
    for (const std::string& key : {uploaded + "x", pending + "0", nested + "/a/c"})
        create_note(thief, thief_board, {{"blob_key", key}});

    // The upload comes only now: a key reserved by its note alone was protected, and its file can
    // still be created.
    const std::string pending_blob = "/notes/" + pending_note + "/blob";
    EXPECT_EQ(server().request("PUT", pending_blob, "later", victim.auth()).status, 200);
    EXPECT_EQ(server().get(pending_blob, victim.auth()).body, "later");
    EXPECT_EQ(server().get("/notes/" + up_note + "/blob", victim.auth()).body, "secret");
    // The export reads the owner's notes and blobs together, so it would suffer from a file and a
    // directory competing for one name.
    EXPECT_EQ(server().get("/export", victim.auth()).status, 200);
}

// What is stored without a note (a blob whose removal failed, or left by an older server) belongs
// to nobody new: its key, the directory it sits in and keys below it are taken.
TEST_F(NotesTest, KeysOfStoredContentWithoutANoteAreTaken) {
    Caller thief = who("thief");
    std::string board = board_of(thief);
    const std::string orphan = "orphan-" + platform::Uuid::new_v4().to_string();
    write_blob_file(orphan, "left behind");
    // This file also makes its parent a directory in the store, which is then taken as a key
    // although nothing names it.
    write_blob_file(orphan + "-dir/inner", "left behind too");
    for (const std::string& key :
         {orphan, orphan + "/x", orphan + "-dir", orphan + "-dir/inner", orphan + "-dir/inner/x"}) {
        auto r = server().send_json(
            "POST", "/notes",
            {{"note_type", "text"}, {"board_id", board}, {"blob_key", key}, {"size", 0}},
            thief.auth());
        EXPECT_EQ(r.status, 400) << key;
        EXPECT_EQ(r.body, bad_request_body("blob_key already in use")) << key;
    }
    // A free name beside the leftover file is allowed, and its blob reads as empty: the new note
    // sees nothing of its neighbour's content.
    std::string beside = create_note(thief, board, {{"blob_key", orphan + "-dir/other"}});
    EXPECT_EQ(server().get("/notes/" + beside + "/blob", thief.auth()).body, "");
}

// A key is refused at creation when the store could not hold a blob under it, so that no note
// exists whose every upload fails. An upload adds 22 characters for its temporary file.
TEST_F(NotesTest, KeysTooLongForTheFileSystemAreRefusedAtCreation) {
    Caller owner = who("owner");
    std::string board = board_of(owner);
    const std::string tag = platform::Uuid::new_v4().to_string();  // 36 characters

    // The tag's 36 characters and 197 more make 233. With the 22 of the temporary file that is
    // 255, the usual limit for one file name; the next key, with 234, would need 256.
    std::string longest = tag + std::string(233 - tag.size(), 'k');
    std::string id = create_note(owner, board, {{"blob_key", longest}});
    EXPECT_EQ(server().request("PUT", "/notes/" + id + "/blob", "fits", owner.auth()).status, 200);
    EXPECT_EQ(server().get("/notes/" + id + "/blob", owner.auth()).body, "fits");

    // Besides the 234, these are a directory segment of 256 characters, which is too long without
    // any addition, a key of 100 KiB, and a name shaped like a temporary file. The last shape has
    // a dot, ".tmp-" and 16 digits around the name, which gives 1 + 5 + 16 = 22 characters.
    for (const std::string& key :
         {tag + std::string(234 - tag.size(), 'k'), tag + std::string(256 - tag.size(), 'd') + "/x",
          tag + std::string(100 * 1024, 'k'), tag + "/.x.tmp-0123456789abcdef"}) {
        auto r = server().send_json(
            "POST", "/notes",
            {{"note_type", "text"}, {"board_id", board}, {"blob_key", key}, {"size", 0}},
            owner.auth());
        EXPECT_EQ(r.status, 400) << key.size();
        EXPECT_EQ(r.body, bad_request_body("invalid blob_key")) << key.size();
    }
    EXPECT_EQ(server().db().run(storage::fetch_board_notes, uuid_of(board))->size(), 1u);
}

// ---- deletion ----

TEST_F(NotesTest, DeleteRemovesTheRowItsDependantsAndItsBlob) {
    Caller owner = who("owner");
    Caller friend_ = who("friend");
    std::string board = board_of(owner);
    // Deleting a note with no file behind it must succeed like any other deletion.
    std::string never_uploaded = create_note(owner, board);
    auto r = server().request("DELETE", "/notes/" + never_uploaded, {}, owner.auth());
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");

    std::string id = create_note(owner, board);
    // The key has to be read before the deletion, since the row that holds it will be gone.
    std::string key = stored(id)->blob_key;
    server().request("PUT", "/notes/" + id + "/blob", "content", owner.auth());
    share_note(id, owner, friend_, "read");
    // Without this check the file's absence further down could also mean that it was never
    // written.
    ASSERT_TRUE(std::filesystem::exists(blob_path(key)));
    EXPECT_EQ(server().request("DELETE", "/notes/" + id, {}, owner.auth()).status, 204);
    // The file may be removed after the reply has been sent, so the case waits for pending
    // removals before it looks.
    ASSERT_TRUE(server().removals_done());
    EXPECT_FALSE(std::filesystem::exists(blob_path(key)));
    EXPECT_EQ(server().get("/notes/" + id, owner.auth()).body, kNotFoundBody);
    auto shares = server().db().run(storage::fetch_note_shares, id);
    EXPECT_TRUE(shares->empty());
    // Unlike revoking a share, deleting a note twice is not silent: the second call answers that
    // the note was not found.
    EXPECT_EQ(server().request("DELETE", "/notes/" + id, {}, owner.auth()).body, kNotFoundBody);
}

// The note is put out of reach first: when that fails, the note keeps its content.
TEST_F(NotesTest, DeleteKeepsTheBlobWhenTheRowStays) {
    Caller owner = who("owner");
    std::string id = create_note(owner, board_of(owner));
    std::string key = stored(id)->blob_key;
    server().request("PUT", "/notes/" + id + "/blob", "keep me", owner.auth());
    // The trigger refuses an update of board_id, not a DELETE. That is enough to stop the
    // deletion, because it starts by updating that column.
    sql("CREATE TRIGGER refuse_delete BEFORE UPDATE OF board_id ON notes "
        "BEGIN SELECT RAISE(ABORT, 'delete refused'); END");
    auto r = server().request("DELETE", "/notes/" + id, {}, owner.auth());
    sql("DROP TRIGGER refuse_delete");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["code"], "internal");
    EXPECT_TRUE(stored(id).has_value());
    // The content is still readable, so the file is not touched until the row is out of reach.
    EXPECT_EQ(server().get("/notes/" + id + "/blob", owner.auth()).body, "keep me");
}

// A blob that another note still names stays; a blob that cannot be removed does not fail the
// deletion that already happened.
TEST_F(NotesTest, DeleteSparesSharedBlobsAndIgnoresAFailedRemoval) {
    Caller owner = who("owner");
    Caller other = who("other");
    std::string shared_key = "shared-" + platform::Uuid::new_v4().to_string();
    // The rows are written directly because the creation route refuses a second note with the same
    // key.
    std::string mine = note_row(board_of(owner), shared_key);
    std::string theirs = note_row(board_of(other), shared_key);
    write_blob_file(shared_key, "theirs too");
    EXPECT_EQ(server().request("DELETE", "/notes/" + mine, {}, owner.auth()).status, 204);
    ASSERT_TRUE(server().removals_done());
    // Checked after waiting for the removals, so the file is there because it was spared and not
    // because its turn had not come.
    EXPECT_TRUE(std::filesystem::exists(blob_path(shared_key)));
    EXPECT_EQ(server().get("/notes/" + theirs + "/blob", other.auth()).body, "theirs too");
    EXPECT_EQ(server().request("DELETE", "/notes/" + theirs, {}, other.auth()).status, 204);
    ASSERT_TRUE(server().removals_done());
    // With the last note naming it gone, the file goes too.
    EXPECT_FALSE(std::filesystem::exists(blob_path(shared_key)));

    // The key names a directory (another key's parent), which cannot be removed as a blob.
    std::string dir_key = "dir-" + platform::Uuid::new_v4().to_string();
    std::string stuck = note_row(board_of(owner), dir_key);
    // The file below turns the stuck note's key into a directory, so there is no plain file to
    // remove under that key.
    write_blob_file(dir_key + "/inner", "x");
    auto r = server().request("DELETE", "/notes/" + stuck, {}, owner.auth());
    EXPECT_EQ(r.status, 204) << r.body;
    EXPECT_FALSE(stored(stuck).has_value());
    EXPECT_TRUE(std::filesystem::exists(blob_path(dir_key + "/inner")));
}

// ---- authentication ----

TEST_F(NotesTest, MissingAndMalformedBearerHeadersAnswer401) {
    Caller owner = who("owner");
    std::string board = board_of(owner);
    const std::string target = "/notes?board_id=" + board;
    // Most entries carry the valid token in a wrong form: two spaces, a scheme in lower case, or
    // extra bytes at the end. The refusal is then due to the header's form and not to the token.
    std::vector<HeaderList> cases = {
        {},
        {{"Authorization", "Bearer"}},
        {{"Authorization", "Bearer "}},
        {{"Authorization", "Bearer  " + owner.token}},
        {{"Authorization", "bearer " + owner.token}},
        {{"Authorization", "Basic dXNlcjpwYXNz"}},
        {{"Authorization", "Bearer " + owner.token + "\xC3\xA9"}},
        {{"Authorization", "Bearer \xC3\xA9"}},
        {{"Authorization", "Bearer not.a.jwt"}},
        {{"Authorization", "Bearer " + server().device_token(owner)}},  // no legacy tokens
    };
    for (const auto& headers : cases) {
        auto r = server().get(target, headers);
        std::string shown = headers.empty() ? "(none)" : headers[0].second;
        EXPECT_EQ(r.status, 401) << shown;
        EXPECT_EQ(r.body, kUnauthorizedBody) << shown;
        EXPECT_EQ(r.header("content-type"), "application/json") << shown;
    }
    // The same token in the right form is accepted, so the refusals above do not come from the
    // target or the caller.
    EXPECT_EQ(server().get(target, owner.auth()).status, 200);

    // The token of a device that was removed no longer authenticates, on REST or on "/ws".
    std::string device_token = server().device_token(owner);
    ASSERT_TRUE(server().db().run(storage::remove_device, uuid_of(owner.device_id)));
    auto gone = server().get(target, owner.auth());
    EXPECT_EQ(gone.status, 401);
    EXPECT_EQ(gone.body, kUnauthorizedBody);
    auto ws = server().websocket("/ws?token=" + device_token);
    // The socket is refused during the handshake with the same status as REST but with an empty
    // body.
    EXPECT_EQ(ws.handshake_status(), 401);
    EXPECT_EQ(ws.refusal_body(), "");
}

// ---- the JSON body reader on POST "/notes" ----

TEST_F(NotesTest, JsonBodyRejections) {
    Caller owner = who("owner");
    std::string b = board_of(owner);
    const std::string parse = "Failed to parse the request body as JSON: ";
    const std::string data = "Failed to deserialize the JSON body into the target type: ";
    // Closes the object right after `members`, so the column in an error can be worked out from
    // the 69 bytes before them. For the missing size, 69 + 15 for the blob key + 1 for the brace
    // is 85.
    auto body = [&](const std::string& members) {
        return "{\"note_type\":\"text\",\"board_id\":\"" + b + "\"" + members + "}";
    };
    // {"note_type":"text","board_id":"<36 characters>" is 69 bytes.
    struct Case {
        std::string name;
        std::string body;
        std::string content_type;
        int status;
        // The whole reply is compared. Text that is no JSON answers 400 with the first prefix,
        // JSON that does not fit the type 422 with the second. The column is where reading
        // stopped: the repeated "note_type" ends at byte 31, before its value is seen, and
        // 2147483648, one above the largest i32, ends at 69 + 22 = 91.
        std::string text;
    } cases[] = {
        {"missing field", body(",\"blob_key\":\"k\""), "application/json", 422,
         data + "missing field `size` at line 1 column 85"},
        {"missing first field", "{}", "application/json", 422,
         data + "missing field `note_type` at line 1 column 2"},
        {"duplicate field", "{\"note_type\":\"text\",\"note_type\":\"voice\"}", "application/json",
         422, data + "duplicate field `note_type` at line 1 column 31"},
        {"wrong type", "{\"note_type\":5}", "application/json", 422,
         data + "note_type: invalid type: integer `5`, expected a string at line 1 column 14"},
        {"bad uuid", "{\"note_type\":\"text\",\"board_id\":\"xyz\"}", "application/json", 422,
         data + "board_id: UUID parsing failed: invalid character: found `x` at 1 at line 1 column "
                "36"},
        {"out of range", body(",\"position\":2147483648"), "application/json", 422,
         data + "position: invalid value: integer `2147483648`, expected i32 at line 1 column 91"},
        {"fraction", body(",\"position\":1.0"), "application/json", 422,
         data + "position: invalid type: floating point `1.0`, expected i32 at line 1 column 84"},
        {"malformed", "{\"note_type\" \"text\"}", "application/json", 400,
         parse + "note_type: expected `:` at line 1 column 14"},
        {"early end", "{\"note_type\":\"text\"", "application/json", 400,
         parse + "EOF while parsing an object at line 1 column 19"},
        {"empty", "", "application/json", 400,
         parse + "EOF while parsing a value at line 1 column 0"},
        {"array too short", "[\"text\"]", "application/json", 422,
         data + "invalid length 1, expected struct CreateNoteBody with 7 elements at line 1 column "
                "8"},
        {"not an object", "\"text\"", "application/json", 422,
         data + "invalid type: string \"text\", expected struct CreateNoteBody at line 1 column 6"},
        {"wrong content type", body(",\"blob_key\":\"k\",\"size\":0"), "text/plain", 415,
         "Expected request with `Content-Type: application/json`"},
        {"no content type", body(",\"blob_key\":\"k\",\"size\":0"), "", 415,
         "Expected request with `Content-Type: application/json`"},
    };
    for (const auto& c : cases) {
        HeaderList headers = owner.auth();
        // An empty content type stands for a request without the header, which is refused like a
        // wrong one.
        if (!c.content_type.empty()) headers.emplace_back("Content-Type", c.content_type);
        auto r = server().request("POST", "/notes", c.body, headers);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        EXPECT_EQ(r.body, c.text) << c.name;
    }
    auto written = server().db().run(storage::fetch_board_notes, uuid_of(b));
    EXPECT_TRUE(written->empty());

    // The array form with nulls for the optional members reads like the object.
    std::string key = platform::Uuid::new_v4().to_string();
    // In the array form the place decides the member, so the nulls hold the places of those left
    // out. The board comes third, the key fifth and the size sixth.
    auto arr = server().request(
        "POST", "/notes", "[\"image\",null,\"" + b + "\",null,\"" + key + "\",-1,null]",
        {{"Authorization", "Bearer " + owner.token}, {"Content-Type", "application/json"}});
    ASSERT_EQ(arr.status, 201) << arr.body;
    auto n = stored(arr.json()["id"]);
    EXPECT_EQ(n->note_type, storage::NoteType::Image);
    // A negative size is stored as sent.
    EXPECT_EQ(n->size, -1);
    EXPECT_EQ(n->color, "#FFFFFF");
}

// ---- change events ----

TEST_F(NotesTest, NoteEventsReachTheIdentitiesThatMayReadTheNote) {
    Caller owner = who("owner");
    Caller member = who("member");
    Caller stranger = who("stranger");
    std::string board = board_of(owner);
    share_board(board, owner, member);
    std::string stranger_board = board_of(stranger);

    // The sockets are opened before the note is created, since the case reads the events that
    // follow. They take a device token, which the REST routes refuse.
    auto owner_ws = server().websocket("/ws?token=" + server().device_token(owner));
    auto member_ws = server().websocket("/ws?token=" + server().device_token(member));
    auto stranger_ws = server().websocket("/ws?token=" + server().device_token(stranger));
    ASSERT_EQ(owner_ws.handshake_status(), 101);
    ASSERT_EQ(member_ws.handshake_status(), 101);
    ASSERT_EQ(stranger_ws.handshake_status(), 101);

    std::string id = create_note(owner, board);
    const std::string updated = "{\"event\":\"note_updated\",\"id\":\"" + id + "\"}";
    EXPECT_EQ(owner_ws.read_text(std::chrono::seconds(10)), updated);
    EXPECT_EQ(member_ws.read_text(std::chrono::seconds(10)), updated);
    // The stranger's first frame is the event of its own note: the owner's never came before it.
    std::string own = create_note(stranger, stranger_board);
    // That a frame did not arrive cannot be seen by waiting. Making the stranger's own event next
    // and finding it first proves the same without a delay.
    EXPECT_EQ(stranger_ws.read_text(std::chrono::seconds(10)),
              "{\"event\":\"note_updated\",\"id\":\"" + own + "\"}");

    // The owner still gets this event although the note can no longer be read when it arrives.
    ASSERT_EQ(server().request("DELETE", "/notes/" + id, {}, owner.auth()).status, 204);
    EXPECT_EQ(owner_ws.read_text(std::chrono::seconds(10)),
              "{\"event\":\"note_deleted\",\"id\":\"" + id + "\"}");
}

// Visibility is decided once for each event: every connection of an identity gets the same frames
// as a lone one would.
TEST_F(NotesTest, EveryConnectionOfAnIdentityGetsTheSameEvents) {
    Caller owner = who("owner");
    Caller member = who("member");
    Caller stranger = who("stranger");
    std::string board = board_of(owner);
    share_board(board, owner, member);
    std::string member_board = board_of(member);
    std::string stranger_board = board_of(stranger);

    struct Reader {
        // Points at one of the callers above, so that the expected frames can be chosen by
        // comparing addresses.
        const Caller* caller;
        WsClient ws;
    };
    std::vector<Reader> readers;
    // Seven sockets in all: three for the owner and two each for the member and the stranger.
    for (const Caller* c : {&owner, &owner, &owner, &member, &member, &stranger, &stranger}) {
        readers.push_back({c, server().websocket("/ws?token=" + server().device_token(*c))});
        ASSERT_EQ(readers.back().ws.handshake_status(), 101);
    }
    auto frame = [](const std::string& id) {
        return "{\"event\":\"note_updated\",\"id\":\"" + id + "\"}";
    };
    // A note on the shared board, one only the member may read, one only the strangers may, then
    // a change to the shared note: the last frame shows that nothing else came before it.
    std::string shared = create_note(owner, board);
    std::string members = create_note(member, member_board);
    std::string strangers = create_note(stranger, stranger_board);
    // This second change to the shared note closes the sequence for the owner and the member: a
    // frame wrongly sent for one of the notes in between would be read in its place.
    ASSERT_EQ(server()
                  .send_json("PATCH", "/notes/" + shared, {{"color", "#000000"}}, owner.auth())
                  .status,
              200);
    // The sockets are read one after another once the changes have been made; the frames for the
    // later ones wait in their connections.
    for (auto& r : readers) {
        std::vector<std::string> expected;
        if (r.caller == &owner) expected = {frame(shared), frame(shared)};
        // The member reads the shared board and its own, so it gets three frames. The owner gets
        // two, with nothing between them for the member's note.
        if (r.caller == &member) expected = {frame(shared), frame(members), frame(shared)};
        if (r.caller == &stranger) expected = {frame(strangers)};
        for (const auto& want : expected)
            EXPECT_EQ(r.ws.read_text(std::chrono::seconds(10)), want) << r.caller->identity_id;
    }
}

}  // namespace
