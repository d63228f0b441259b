// The note, board, block, journal and audio tools as an MCP client sees them: each tool's answer
// on its main path, its refusals (scope, arguments, permission, missing rows) as the dispatcher
// and the operations word them, and what each call leaves in storage.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "board_rows.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/notes.hpp"
#include "mcp_client.hpp"
#include "shared_server.hpp"
#include "suite_helpers.hpp"

using namespace kuv::testing;
using nlohmann::json;
namespace platform = kuv::platform;
namespace storage = kuv::storage;

namespace {

// A well-formed UUID for which no test makes a row. It passes the parsing of arguments, so a
// refusal comes from the lookup or the permission test.
const std::string kUnknownId = "6f1c2a1e-8b0e-4c5e-9a3f-2d7b9e1c4a55";

// The whole "tools/call" reply.
json tool(McpClient& c, const std::string& name, json args = json::object()) {
    // Arguments are always sent, as an empty object by default, so a tool that takes none is
    // called in the same way as the others.
    return c.call("tools/call", {{"name", name}, {"arguments", std::move(args)}});
}

// The text of a tool result whose "isError" must be `error`.
std::string result_text(const json& m, bool error) {
    // A JSON-RPC refusal has no "result", and at() would throw on it with little to go on. The
    // failure is recorded with the whole reply instead. ASSERT macros cannot be used here, because
    // they return without a value.
    if (!m.contains("result")) {
        ADD_FAILURE() << "no tool result: " << m.dump();
        return {};
    }
    const json& r = m.at("result");
    EXPECT_EQ(r.at("isError"), error) << m.dump();
    return r.at("content").at(0).at("text").get<std::string>();
}

// For refusals that a tool reports in its result. Those that come as a JSON-RPC error go through
// rpc_error, and passing one here fails the test.
std::string failure(const json& m) {
    return result_text(m, true);
}

// Tools without data answer the bare word ok, which is not valid JSON and has to be caught before
// the parse. If the text is empty because result_text has already failed, the parse throws and the
// test stops there.
json success(const json& m) {
    auto text = result_text(m, false);
    return text == "ok" ? json("ok") : json::parse(text);
}

// The "error" object of a JSON-RPC refusal, compact.
std::string rpc_error(const json& m) {
    // Without an error it returns a sentence holding the whole reply, which matches no expected
    // text and so shows up in the failed comparison.
    return m.contains("error") ? m.at("error").dump() : "no error: " + m.dump();
}

// Keeps the order of the array, so comparing the result with a list checks the sorting as well as
// the content. Journal entries name their id "note_id", hence the second parameter.
std::vector<std::string> ids_of(const json& array, const std::string& member = "id") {
    std::vector<std::string> ids;
    for (const auto& e : array) ids.push_back(e.at(member).get<std::string>());
    return ids;
}

// The helpers are static and work on the server that server() gives. Tests make identities and
// rows of their own, and narrow each count to ids they know, so what another test has stored does
// not disturb the numbers.
class McpTools : public SharedServerTest {
  protected:
    // A new identity with an open session.
    static McpClient client(const std::string& name, const std::string& scope = "*") {
        // The session is opened before the client is handed out, so tests can call tools at once.
        // The default scope "*" lets a test reach the permission rules without meeting a scope
        // refusal first.
        McpClient c{server(), who(name, scope), {}};
        c.open();
        return c;
    }
    // The name is fixed to "Board", which the kuv.get_board test relies on. Only the position
    // varies, for tests of order.
    static std::string board_of(const McpClient& c, int position = 0) {
        return create_board(server(), c.caller, "Board", position);
    }
    // Reads the key from the note's row, so it must be called while the row exists. Tests that
    // delete a note fetch the key beforehand.
    static std::string blob_key(const std::string& note) {
        return sql_text(server(), "SELECT blob_key FROM notes WHERE id = " + q(note));
    }
    // Looks at the file itself under the data directory, so the answer does not depend on the
    // tools being tested.
    static bool blob_exists(const std::string& key) {
        return std::filesystem::exists(server().data_dir() / "blobs" / key);
    }
    // Both parts go into the statement as they are; ids in the condition have to be quoted with
    // q() by the caller.
    static std::int64_t count(const std::string& table, const std::string& where) {
        return sql_count(server(), "SELECT COUNT(*) FROM " + table + " WHERE " + where);
    }
    // A block written straight to the database; its id.
    static std::string block(const std::string& note, double position,
                             const std::string& parent = {}) {
        // The id is made here, so that a test can name the block without reading it back.
        std::string id = platform::Uuid::new_v4().to_string();
        std::string now = q(platform::format_rfc3339(platform::now_utc()));
        // An empty parent is written as NULL, which makes a top-level block. Writing the row
        // directly lets a test choose any position and parent, which kuv.append_block does not
        // offer.
        sql("INSERT INTO blocks (id, note_id, parent_block_id, position, block_type, content, "
            "created_at, updated_at) VALUES (" +
            q(id) + ", " + q(note) + ", " + (parent.empty() ? "NULL" : q(parent)) + ", " +
            std::to_string(position) + ", 'text', x'', " + now + ", " + now + ")");
        return id;
    }
};

// ---- notes ----

TEST_F(McpTools, GetNoteAnswersItsMetadataToEveryoneWhoMayReadIt) {
    // Four ways to stand towards one note: its owner, someone it was shared with, a member of the
    // whole board, and someone with no tie to it.
    auto owner = client("owner");
    auto reader = client("reader");
    auto member = client("member");
    auto stranger = client("stranger");
    std::string board = board_of(owner);
    std::string note = insert_note(server(), board, 4);
    share_note(server(), note, owner.caller, reader.caller, "read");
    share_board(server(), board, owner.caller, member.caller);

    auto plain = success(tool(owner, "kuv.get_note", {{"id", note}}));
    // The list is exact, so it also proves what is absent: a note without content or title has
    // neither "snippet" nor "title_b64".
    EXPECT_EQ(keys_of(plain),
              (std::vector<std::string>{"blob_key", "board_id", "color", "created_at", "encrypted",
                                        "id", "note_type", "position", "schema_version", "size",
                                        "updated_at"}));
    EXPECT_EQ(plain["id"], note);
    EXPECT_EQ(plain["board_id"], board);
    EXPECT_EQ(plain["position"], 4);
    EXPECT_EQ(plain["encrypted"], true);
    EXPECT_EQ(plain["note_type"], "text");

    // The bytes 61 62 63 are "abc" in ASCII, which is what the snippet must show.
    sql("UPDATE notes SET content = x'616263', title = x'' WHERE id = " + q(note));
    for (auto* c : {&owner, &reader, &member}) {
        auto m = success(tool(*c, "kuv.get_note", {{"id", note}}));
        EXPECT_EQ(m["snippet"], "abc");
        EXPECT_EQ(m["title_b64"], "");  // an empty title is still a title
        // Every note reads as encrypted and never with its share flag, whoever asks.
        EXPECT_EQ(m["encrypted"], true);
        EXPECT_FALSE(m.contains("shared"));
    }
    // The byte ff cannot occur in UTF-8, so this content is not text and the answer has to leave
    // the snippet out.
    sql("UPDATE notes SET content = x'ff00' WHERE id = " + q(note));
    EXPECT_FALSE(success(tool(owner, "kuv.get_note", {{"id", note}})).contains("snippet"));

    // Any of the id's spellings names the note.
    std::string upper = note;
    // The cast keeps std::toupper within the values it is defined for.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& spelled : {upper, "{" + note + "}", "urn:uuid:" + note})
        EXPECT_EQ(success(tool(owner, "kuv.get_note", {{"id", spelled}}))["id"], note) << spelled;

    // A note that exists but is closed to the caller and a note that does not exist get different
    // answers from this tool, unlike kuv.list_notes and kuv.list_blocks.
    EXPECT_EQ(failure(tool(stranger, "kuv.get_note", {{"id", note}})),
              "unauthorized: no access to this note");
    EXPECT_EQ(failure(tool(owner, "kuv.get_note", {{"id", kUnknownId}})), "note not found");
}

TEST_F(McpTools, ListNotesListsABoardTheCallerMayRead) {
    auto owner = client("owner");
    auto member = client("member");
    auto other = client("other");
    std::string board = board_of(owner);
    // Inserted in the reverse of their positions, so a list in order of insertion would fail the
    // comparison below.
    std::string second = insert_note(server(), board, 2);
    std::string first = insert_note(server(), board, 1);
    // Sharing one note has two uses here: it must not open the board to the other caller, and it
    // must not show up as a "shared" member in the lists.
    share_note(server(), first, owner.caller, other.caller, "read");
    share_board(server(), board, owner.caller, member.caller);

    for (auto* c : {&owner, &member}) {
        auto notes = success(tool(*c, "kuv.list_notes", {{"board_id", board}}));
        EXPECT_EQ(ids_of(notes), (std::vector<std::string>{first, second}));
        for (const auto& n : notes) {
            EXPECT_EQ(n["encrypted"], true);
            EXPECT_FALSE(n.contains("shared")) << "the owner shared " << first;
        }
    }
    // The board is made on the spot and has no notes. The answer is compared as text to show that
    // it is an empty array and not the word ok.
    EXPECT_EQ(result_text(tool(owner, "kuv.list_notes", {{"board_id", board_of(owner)}}), false),
              "[]");
    // A board that exists but is closed to the caller and one that does not exist get the same
    // words, so the reply does not tell them apart.
    for (const auto& refused : {board, kUnknownId})
        EXPECT_EQ(failure(tool(other, "kuv.list_notes", {{"board_id", refused}})),
                  "unauthorized: no access to this board");
}

TEST_F(McpTools, DeleteNoteRemovesTheRowThenItsBlob) {
    auto owner = client("owner");
    auto writer = client("writer");
    std::string board = board_of(owner);

    std::string note = insert_note(server(), board);
    // Taken now because the key is stored in the row that is about to go.
    std::string note_key = blob_key(note);
    write_blob(server(), note_key, "bytes");
    EXPECT_EQ(success(tool(owner, "kuv.delete_note", {{"id", note}})), "ok");
    // The checks on the row and the file mean something only when this is true, so a false ends
    // the test here.
    ASSERT_TRUE(server().removals_done());
    EXPECT_EQ(count("notes", "id = " + q(note)), 0);
    EXPECT_FALSE(blob_exists(note_key));

    // A note whose blob was never written goes all the same; an unknown id is already gone.
    std::string bare = insert_note(server(), board);
    EXPECT_EQ(success(tool(owner, "kuv.delete_note", {{"id", bare}})), "ok");
    ASSERT_TRUE(server().removals_done());
    EXPECT_EQ(count("notes", "id = " + q(bare)), 0);
    EXPECT_EQ(success(tool(owner, "kuv.delete_note", {{"id", kUnknownId}})), "ok");

    // "write" does not cover deleting: the note and its blob stay.
    std::string shared = insert_note(server(), board);
    std::string key = blob_key(shared);
    write_blob(server(), key, "kept");
    // The writer can change the note but may not delete it, so this needs a separate permission
    // test in the tool.
    share_note(server(), shared, owner.caller, writer.caller, "write");
    EXPECT_EQ(failure(tool(writer, "kuv.delete_note", {{"id", shared}})),
              "unauthorized: delete permission required");
    EXPECT_EQ(count("notes", "id = " + q(shared)), 1);
    EXPECT_TRUE(blob_exists(key));

    // When the deletion fails the blob must survive with the note, so no note loses its content.
    sql("CREATE TRIGGER keep_note BEFORE UPDATE OF board_id ON notes WHEN old.id = " + q(shared) +
        " BEGIN SELECT RAISE(ABORT, 'row kept'); END");
    // The trigger aborts a change of this note's board_id and nothing else. That the tool fails
    // shows that deleting passes through such an update, and that an error there stops it before
    // the blob is touched.
    auto failed = failure(tool(owner, "kuv.delete_note", {{"id", shared}}));
    // Dropped before the reply is examined, so the trigger is gone whatever the checks below find.
    sql("DROP TRIGGER keep_note");
    EXPECT_TRUE(failed.starts_with("database error: ")) << failed;
    // The database's own words are passed on after the prefix, so the text given to RAISE turns up
    // in the reply.
    EXPECT_NE(failed.find("row kept"), std::string::npos) << failed;
    EXPECT_EQ(count("notes", "id = " + q(shared)), 1);
    EXPECT_TRUE(blob_exists(key));
}

// The arguments are valid and the caller's scope is "*", so the refusal comes from the tool
// itself. An ordinary word and one with non-ASCII letters are answered alike.
TEST_F(McpTools, SearchIsRefusedForEveryQuery) {
    auto c = client("searcher");
    for (const char* query : {"", "notes", "ünïcode"})
        EXPECT_EQ(failure(tool(c, "kuv.search", {{"query", query}, {"limit", 3}})),
                  "invalid argument: free-form text search is not available on this server; use "
                  "kuv.list_notes or kuv.get_note");
}

// ---- boards ----

TEST_F(McpTools, ListBoardsListsOnlyTheCallersRegularBoards) {
    auto owner = client("owner");
    auto other = client("other");
    // Made first but placed second, so the order in the result has to come from the position.
    std::string later = board_of(owner, 2);
    std::string earlier = board_of(owner, 1);
    std::string foreign = board_of(other);
    // Membership is not enough for this list: the foreign board can be read, but it is not the
    // caller's own.
    share_board(server(), foreign, other.caller, owner.caller);
    // At position -5 this board would be first in the list if its kind were not filtered out.
    sql("INSERT INTO boards (id, identity_id, name, position, created_at, board_kind) VALUES (" +
        q(platform::Uuid::new_v4().to_string()) + ", " + q(owner.caller.identity_id) +
        ", 'Pages', -5, '2026-01-01T00:00:00+00:00', 'pages')");
    // Opening the journal makes a board of kind "journal" for the caller, the second kind that
    // must be left out.
    EXPECT_EQ(success(tool(owner, "kuv.open_today_journal"))["created"], true);

    // Arguments the tool does not take are ignored.
    auto boards = success(tool(owner, "kuv.list_boards", {{"extra", json::array({1})}}));
    EXPECT_EQ(ids_of(boards), (std::vector<std::string>{earlier, later}));
}

TEST_F(McpTools, GetBoardAnswersTheOwnerAndTheBoardsMembers) {
    auto owner = client("owner");
    auto member = client("member");
    auto stranger = client("stranger");
    std::string board = board_of(owner, 3);
    share_board(server(), board, owner.caller, member.caller);

    for (auto* c : {&owner, &member}) {
        auto text = result_text(tool(*c, "kuv.get_board", {{"id", board}}), false);
        // Checked before parsing, because the indentation by two spaces is lost once the text is a
        // json value.
        EXPECT_TRUE(text.starts_with("{\n  \"created_at\": ")) << text;
        auto b = json::parse(text);
        EXPECT_EQ(keys_of(b), (std::vector<std::string>{"created_at", "id", "identity_id", "name",
                                                        "position"}));
        EXPECT_EQ(b["id"], board);
        // The member too is given the identity of the owner, not their own.
        EXPECT_EQ(b["identity_id"], owner.caller.identity_id);
        EXPECT_EQ(b["name"], "Board");
        EXPECT_EQ(b["position"], 3);
    }
    EXPECT_EQ(failure(tool(stranger, "kuv.get_board", {{"id", board}})),
              "unauthorized: no access to this board");
    EXPECT_EQ(failure(tool(owner, "kuv.get_board", {{"id", kUnknownId}})), "board not found");
}

TEST_F(McpTools, DeleteBoardIsForItsOwnerOnly) {
    auto owner = client("owner");
    auto member = client("member");
    std::string board = board_of(owner);
    std::string note = insert_note(server(), board);
    share_board(server(), board, owner.caller, member.caller);

    // A member can read the board, so this refusal is about ownership and not about access.
    EXPECT_EQ(failure(tool(member, "kuv.delete_board", {{"id", board}})),
              "unauthorized: not the board owner");
    EXPECT_EQ(count("boards", "id = " + q(board)), 1);
    // Ownership can be tested only for a board that exists. An unknown id counts as already
    // deleted, and anyone gets ok for it.
    EXPECT_EQ(success(tool(member, "kuv.delete_board", {{"id", kUnknownId}})), "ok");

    EXPECT_EQ(success(tool(owner, "kuv.delete_board", {{"id", board}})), "ok");
    ASSERT_TRUE(server().removals_done());
    EXPECT_EQ(count("boards", "id = " + q(board)), 0);
    // The notes go with their board, without a separate deletion by the caller.
    EXPECT_EQ(count("notes", "id = " + q(note)), 0);
}

// ---- blocks ----

TEST_F(McpTools, ListBlocksShowsTheBlocksTheCallerMayRead) {
    auto owner = client("owner");
    auto reader = client("reader");
    auto third = client("third");
    std::string note = insert_note(server(), board_of(owner));
    share_note(server(), note, owner.caller, reader.caller, "read");
    // The positions are 3 for the top block, 1 for its child and 5 for the hidden one. Sorted by
    // position alone the child would be first.
    std::string top = block(note, 3);
    std::string child = block(note, 1, top);
    std::string hidden = block(note, 5);
    // One explicit permission, given to a third person, is enough to close this block to readers
    // of the note who are not named in it.
    sql("INSERT INTO block_permissions (id, block_id, identity_id, permission, created_at) "
        "VALUES (" +
        q(platform::Uuid::new_v4().to_string()) + ", " + q(hidden) + ", " +
        q(third.caller.identity_id) + ", 'read', '2026-01-01T00:00:00+00:00')");

    auto text = result_text(tool(owner, "kuv.list_blocks", {{"note_id", note}}), false);
    // The position is a floating-point number and is written as 3.0. This is checked in the text
    // because json treats 3 and 3.0 as equal.
    EXPECT_NE(text.find("\"position\": 3.0"), std::string::npos) << text;
    auto all = json::parse(text);
    // Top-level blocks come first by position, 3 and then 5, and the child follows despite its
    // position 1. The owner sees the hidden block as well, although the permission names someone
    // else.
    EXPECT_EQ(ids_of(all), (std::vector<std::string>{top, hidden, child}));
    EXPECT_EQ(keys_of(all[0]),
              (std::vector<std::string>{"block_type", "collapsed", "content", "created_at", "id",
                                        "metadata", "note_id", "parent_block_id", "position",
                                        "updated_at"}));
    EXPECT_TRUE(all[0]["parent_block_id"].is_null());
    EXPECT_TRUE(all[0]["metadata"].is_null());
    EXPECT_EQ(all[2]["parent_block_id"], top);

    // A block with explicit permissions of others only is left out for a reader of the note.
    auto seen = success(tool(reader, "kuv.list_blocks", {{"note_id", note}}));
    EXPECT_EQ(ids_of(seen), (std::vector<std::string>{top, child}));

    // A permission on a single block does not open the note's list of blocks. An unknown note is
    // refused in the same words.
    for (const auto& refused : {note, kUnknownId})
        EXPECT_EQ(failure(tool(third, "kuv.list_blocks", {{"note_id", refused}})),
                  "unauthorized: no read permission on note");
}

TEST_F(McpTools, AppendBlockAddsATopLevelBlockAfterTheLastOne) {
    auto owner = client("owner");
    std::string note = insert_note(server(), board_of(owner));

    // The first block of an empty note, then after the largest top-level position (children of
    // a block do not count).
    auto first =
        success(tool(owner, "kuv.append_block",
                     {{"note_id", note}, {"content_b64", "QUJD"}, {"block_type", "text"}}));
    // With no top-level block to follow, the count starts at 1.
    EXPECT_EQ(first["position"], 1.0);
    std::string top = block(note, 3);
    // A child at position 9. If children counted, the next block would land at 10; the largest
    // top-level position is 3, so it gets 4.
    block(note, 9, top);
    auto next = success(tool(owner, "kuv.append_block",
                             {{"note_id", note}, {"content_b64", ""}, {"block_type", "heading"}}));
    EXPECT_EQ(next["position"], 4.0);
    EXPECT_EQ(next["content"], "");

    EXPECT_EQ(first["note_id"], note);
    EXPECT_EQ(first["content"], "QUJD");
    EXPECT_EQ(first["block_type"], "text");
    EXPECT_EQ(first["collapsed"], false);
    EXPECT_TRUE(first["parent_block_id"].is_null());
    EXPECT_TRUE(first["metadata"].is_null());
    // The answer is the stored block.
    auto listed = success(tool(owner, "kuv.list_blocks", {{"note_id", note}}));
    // Two appended and two written directly. In order they are the first at 1, the top block at 3,
    // the new one at 4 and last the child, which is why the appended ones are found at 0 and 2.
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0], first);
    EXPECT_EQ(listed[2], next);

    // Block type words are matched exactly; anything else is text.
    struct TypeCase {
        std::string given, stored;
    };
    // An unknown word is not an error: the block is stored as text, and the reply gives the stored
    // type and not the one asked for. "Heading" fails to match because of its capital letter.
    for (const auto& t : {TypeCase{"divider", "divider"}, TypeCase{"code", "code"},
                          TypeCase{"Heading", "text"}, TypeCase{"nonsense", "text"}}) {
        auto b =
            success(tool(owner, "kuv.append_block",
                         {{"note_id", note}, {"content_b64", "AA=="}, {"block_type", t.given}}));
        EXPECT_EQ(b["block_type"], t.stored) << t.given;
    }
}

// Content is tried as the owner, who may write, so the encoding alone is at fault. "QQ" lacks its
// two padding signs, "QU-D" and "QU_D" use signs from the URL-safe alphabet, and line ends or
// spaces are not skipped. The reader then sends valid content, so only the permission can refuse
// it.
TEST_F(McpTools, AppendBlockRefusesBadContentAndCallersWithoutWrite) {
    auto owner = client("owner");
    auto reader = client("reader");
    std::string note = insert_note(server(), board_of(owner));
    share_note(server(), note, owner.caller, reader.caller, "read");

    // Not standard Base64 with its padding: refused, nothing stored.
    for (const char* bad : {"QUJD\n", "QQ", "QUI", "QU-D", "QU_D", "Q U=", "é"})
        EXPECT_EQ(failure(tool(owner, "kuv.append_block",
                               {{"note_id", note}, {"content_b64", bad}, {"block_type", "text"}})),
                  "invalid argument: invalid base64 char")
            << bad;
    // "QQ==" is the padded form of the "QQ" refused above. The note that does not exist is
    // answered like the one the reader may not write to.
    for (const auto& refused : {note, kUnknownId})
        EXPECT_EQ(
            failure(tool(reader, "kuv.append_block",
                         {{"note_id", refused}, {"content_b64", "QQ=="}, {"block_type", "text"}})),
            "unauthorized: no write permission on note");
    // One count covers both groups of refusals, since they were aimed at the same note.
    EXPECT_EQ(count("blocks", "note_id = " + q(note)), 0);
}

// ---- journal ----

TEST_F(McpTools, OpenTodayJournalMakesTheDaysEntryOnce) {
    auto c = client("diarist");
    // The first ten characters are the date. It is taken before and after the call, because
    // midnight may pass in between and the entry may then bear either date.
    std::string before = platform::format_rfc3339(platform::now_utc()).substr(0, 10);
    auto made = success(tool(c, "kuv.open_today_journal"));
    std::string after = platform::format_rfc3339(platform::now_utc()).substr(0, 10);
    EXPECT_EQ(keys_of(made),
              (std::vector<std::string>{"board_id", "created", "journal_date", "note_id"}));
    EXPECT_EQ(made["created"], true);
    EXPECT_TRUE(made["journal_date"] == before || made["journal_date"] == after) << made;

    std::string board = made["board_id"].get<std::string>();
    std::string note = made["note_id"].get<std::string>();
    // Joins the columns into one text so that a single query checks them all. A NULL in any column
    // would make the whole text NULL, so this also requires each one to be set.
    EXPECT_EQ(sql_text(server(),
                       "SELECT name || '|' || position || '|' || board_kind || '|' || "
                       "identity_id FROM boards WHERE id = " +
                           q(board)),
              "Journal|-2|journal|" + c.caller.identity_id);
    // The new note is marked as a journal entry, and its size of 0 shows that nothing is written
    // into it yet.
    EXPECT_EQ(sql_text(server(),
                       "SELECT note_type || '|' || color || '|' || is_journal || '|' || "
                       "size || '|' || schema_version FROM notes WHERE id = " +
                           q(note)),
              "text|#FFFFFF|1|0|1");

    // The second call finds the first one's note and board. "created" is what tells the caller
    // whether the entry was there already.
    auto again = success(tool(c, "kuv.open_today_journal"));
    EXPECT_EQ(again["note_id"], note);
    EXPECT_EQ(again["board_id"], board);
    EXPECT_EQ(again["created"], false);
    EXPECT_EQ(count("boards", "identity_id = " + q(c.caller.identity_id)), 1);
}

TEST_F(McpTools, ListJournalListsTheLastThirtyDaysNewestDateFirst) {
    auto c = client("diarist");
    // Asked before anything was opened: the missing journal gives an empty list and not an error.
    EXPECT_EQ(result_text(tool(c, "kuv.list_journal"), false), "[]");
    auto today = success(tool(c, "kuv.open_today_journal"));
    std::string board = today["board_id"].get<std::string>();
    std::string today_note = today["note_id"].get<std::string>();
    // Sets the journal date and the time of creation independently. A real entry has them close
    // together, and then the test could not tell which one filters and which one sorts.
    auto entry = [&](const std::string& date, std::chrono::hours age) {
        storage::Note n = note_row(board);
        n.created_at = platform::now_utc() - age;
        n.updated_at = n.created_at;
        n.is_journal = true;
        n.journal_date = date;
        n.schema_version = 1;
        auto r = server().db().run(storage::insert_note, n);
        // The error text is read only when the check has failed, so error() is not called on a
        // good result.
        EXPECT_TRUE(r) << r.error().display();
        return n.id.to_string();
    };
    // Listed by journal date, not by when they were made.
    std::string old_day = entry("1999-05-05", std::chrono::hours(0));
    // Made 29 days ago and so inside the thirty days, while the 1999 entry counts as made just
    // now.
    std::string future_day = entry("2999-01-01", std::chrono::hours(24 * 29));
    // At 31 days it falls outside the window although its journal date lies far ahead. The id is
    // not kept, because the entry must not appear.
    entry("2500-01-01", std::chrono::hours(24 * 31));

    auto listed = success(tool(c, "kuv.list_journal"));
    // The window goes by creation and the order by journal date: 2999, then today, then 1999.
    EXPECT_EQ(ids_of(listed, "note_id"),
              (std::vector<std::string>{future_day, today_note, old_day}));
    EXPECT_EQ(listed[0]["journal_date"], "2999-01-01");
    for (const auto& e : listed) {
        // Listing reports entries that exist already, so "created" is false even for the one that
        // was made a moment ago.
        EXPECT_EQ(e["created"], false);
        EXPECT_EQ(e["board_id"], board);
    }
}

// ---- audio ----

TEST_F(McpTools, DownloadAudioAnswersTheStoredBytes) {
    auto owner = client("owner");
    auto member = client("member");
    auto stranger = client("stranger");
    std::string board = board_of(owner);
    std::string note = insert_note(server(), board);
    share_board(server(), board, owner.caller, member.caller);

    // The note is there but has no stored bytes. This is a different answer from "note not found",
    // and it names the key that was looked for.
    EXPECT_EQ(failure(tool(owner, "kuv.download_audio", {{"note_id", note}})),
              "blob not found: " + blob_key(note));
    // The length is given explicitly because the first byte is zero, which would otherwise end the
    // string at once.
    write_blob(server(), blob_key(note), std::string("\x00\xff\x10", 3));
    // The bytes come back as an indented JSON array of numbers. The middle one is 255 and not -1,
    // so they are read as unsigned.
    for (auto* c : {&owner, &member})
        EXPECT_EQ(result_text(tool(*c, "kuv.download_audio", {{"note_id", note}}), false),
                  "[\n  0,\n  255,\n  16\n]");
    EXPECT_EQ(failure(tool(stranger, "kuv.download_audio", {{"note_id", note}})),
              "unauthorized: no access to this note");
    EXPECT_EQ(failure(tool(owner, "kuv.download_audio", {{"note_id", kUnknownId}})),
              "note not found");
}

TEST_F(McpTools, UploadAudioReplacesTheBlobOfANoteTheCallerMayWrite) {
    auto owner = client("owner");
    auto writer = client("writer");
    auto member = client("member");
    std::string board = board_of(owner);
    std::string note = insert_note(server(), board);
    share_note(server(), note, owner.caller, writer.caller, "write");
    share_board(server(), board, owner.caller, member.caller);
    // Taken before the first upload, to prove later that replacing the blob changes neither the
    // recorded size nor the time of the last update.
    std::string row_before =
        sql_text(server(), "SELECT size || '|' || updated_at FROM notes WHERE id = " + q(note));
    // Reads back through the tool as the owner, who has access throughout, so that a difference
    // can only come from the blob.
    auto download = [&] {
        return result_text(tool(owner, "kuv.download_audio", {{"note_id", note}}), false);
    };

    // "AQID" stands for the bytes 1, 2 and 3. A share with "write" is enough here, whereas
    // deleting the note would need more.
    EXPECT_EQ(success(tool(writer, "kuv.upload_audio", {{"note_id", note}, {"bytes_b64", "AQID"}})),
              "ok");
    EXPECT_EQ(download(), "[\n  1,\n  2,\n  3\n]");
    // The note row is left as it was.
    EXPECT_EQ(
        sql_text(server(), "SELECT size || '|' || updated_at FROM notes WHERE id = " + q(note)),
        row_before);

    // Refusals leave the blob unchanged.
    EXPECT_EQ(failure(tool(member, "kuv.upload_audio", {{"note_id", note}, {"bytes_b64", "AA=="}})),
              "unauthorized: write permission required");
    // The owner may write, so it is the missing padding of "AQ" that is refused.
    EXPECT_EQ(failure(tool(owner, "kuv.upload_audio", {{"note_id", note}, {"bytes_b64", "AQ"}})),
              "invalid argument: invalid base64 char");
    // Had either refusal above written something, the three bytes would no longer be there: "AA=="
    // is a single zero byte.
    EXPECT_EQ(download(), "[\n  1,\n  2,\n  3\n]");
    EXPECT_EQ(
        failure(tool(owner, "kuv.upload_audio", {{"note_id", kUnknownId}, {"bytes_b64", "AA=="}})),
        "note not found");

    EXPECT_EQ(success(tool(owner, "kuv.upload_audio", {{"note_id", note}, {"bytes_b64", ""}})),
              "ok");
    // The blob exists with no bytes in it, so the answer is an empty array and not "blob not
    // found".
    EXPECT_EQ(download(), "[]");
}

// ---- the dispatcher's refusals ----

TEST_F(McpTools, ListNotesAdvertisesTheBoardIdItRequires) {
    auto c = client("lister");
    auto tools = c.call("tools/list")["result"]["tools"];
    // Needed before tools[12] is read, since the tool is found by its place in the list.
    ASSERT_EQ(tools.size(), 17u);
    EXPECT_EQ(tools[12]["name"], "kuv.list_notes");
    // Both sides are dumped, which compares them as compact text with sorted keys. The single name
    // in braces after "required" becomes an array of one element.
    EXPECT_EQ(tools[12]["inputSchema"].dump(),
              json({{"properties",
                     {{"board_id",
                       {{"description", "The UUID of the board whose notes to list."},
                        {"format", "uuid"},
                        {"type", "string"}}}}},
                    {"required", {"board_id"}},
                    {"type", "object"}})
                  .dump());
}

TEST_F(McpTools, EveryToolNeedsItsScope) {
    auto owner = client("owner");
    std::string board = board_of(owner);
    std::string note = insert_note(server(), board);
    // "notes:*" looks as if it covered the notes tools, yet the cases below expect notes:read and
    // notes:write to be missing. A wildcard for one area is not expanded.
    auto limited = client("limited", "tasks:read notes:*");
    struct Case {
        std::string tool;
        json args;
        std::string scope;
    };
    // The arguments are valid and point to real rows that belong to someone else. The scope
    // message must win over a message about access, which shows that the scope is tested first.
    const Case cases[] = {
        {"kuv.search", {{"query", "x"}}, "notes:read"},
        {"kuv.get_note", {{"id", note}}, "notes:read"},
        {"kuv.delete_note", {{"id", note}}, "notes:write"},
        {"kuv.list_notes", {{"board_id", board}}, "notes:read"},
        {"kuv.list_blocks", {{"note_id", note}}, "notes:read"},
        {"kuv.append_block",
         {{"note_id", note}, {"content_b64", "QQ=="}, {"block_type", "text"}},
         "notes:write"},
        {"kuv.get_board", {{"id", board}}, "boards:read"},
        {"kuv.delete_board", {{"id", board}}, "boards:write"},
        {"kuv.list_boards", json::object(), "boards:read"},
        {"kuv.open_today_journal", json::object(), "journal:write"},
        {"kuv.list_journal", json::object(), "journal:read"},
        {"kuv.download_audio", {{"note_id", note}}, "audio:read"},
        {"kuv.upload_audio", {{"note_id", note}, {"bytes_b64", "AA=="}}, "audio:write"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(tool(limited, c.tool, c.args)), "missing scope: " + c.scope) << c.tool;
    // Nothing ran: the note, its board and its blob are as they were, no journal was made.
    EXPECT_EQ(count("notes", "id = " + q(note)), 1);
    EXPECT_EQ(count("blocks", "note_id = " + q(note)), 0);
    EXPECT_FALSE(blob_exists(blob_key(note)));
    // kuv.open_today_journal would have made a board for this caller, so a count of zero shows
    // that it did not run.
    EXPECT_EQ(count("boards", "identity_id = " + q(limited.caller.identity_id)), 0);

    // The one scope a tool needs is enough, and "mcp:*" stands for every scope.
    auto reader = client("reader", "notes:read");
    // The scope says which tools may be used, not which notes may be seen, so the note still has
    // to be shared with this reader.
    share_note(server(), note, owner.caller, reader.caller, "read");
    EXPECT_EQ(success(tool(reader, "kuv.get_note", {{"id", note}}))["id"], note);
    auto everything = client("everything", "mcp:*");
    // An empty list is the right answer for a new identity without boards; the point is that the
    // call was not refused.
    EXPECT_EQ(success(tool(everything, "kuv.list_boards")), json::array());
}

TEST_F(McpTools, ArgumentsThatDoNotFitAreInvalidParams) {
    // Refused before the scope test: this caller holds no scope the tools need.
    auto c = client("careless", "tasks:read");
    const std::string id = kUnknownId;
    struct Case {
        std::string tool;
        json args;
        std::string message;
    };
    // The first fault ends the check, so each case names just one problem: with a wrong
    // "bytes_b64" and a bad "note_id", the report is about "bytes_b64". Field names are matched
    // with their case. "abc" consists of hex digits and fails on its length, while "xyz" fails on
    // its first character, counted from 1. A limit of 5.0 is refused although it is a whole
    // number, because it is written as floating point.
    const Case cases[] = {
        {"kuv.get_note", json::object(), "missing field `id`"},
        {"kuv.get_note", {{"Id", id}}, "missing field `id`"},
        {"kuv.get_note",
         {{"id", 5}},
         "invalid type: integer `5`, expected a formatted UUID string"},
        {"kuv.delete_note",
         {{"id", nullptr}},
         "invalid type: null, expected a formatted UUID string"},
        {"kuv.get_board",
         {{"id", "abc"}},
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
        {"kuv.delete_board",
         {{"id", "xyz"}},
         "UUID parsing failed: invalid character: found `x` at 1"},
        {"kuv.list_blocks",
         {{"note_id", true}},
         "invalid type: boolean `true`, expected a formatted UUID string"},
        {"kuv.append_block", {{"note_id", id}}, "missing field `content_b64`"},
        {"kuv.append_block",
         {{"note_id", id}, {"content_b64", "QQ=="}, {"block_type", json::array()}},
         "invalid type: sequence, expected a string"},
        {"kuv.download_audio",
         {{"note_id", json::object()}},
         "invalid type: map, expected a formatted UUID string"},
        {"kuv.upload_audio",
         {{"bytes_b64", 5}, {"note_id", "bad"}},
         "invalid type: integer `5`, expected a string"},
        {"kuv.list_notes", json::object(), "missing field `board_id`"},
        {"kuv.search", json::object(), "missing field `query`"},
        {"kuv.search",
         {{"query", "x"}, {"limit", -1}},
         "invalid value: integer `-1`, expected u64"},
        {"kuv.search",
         {{"query", "x"}, {"limit", 5.0}},
         "invalid type: floating point `5.0`, expected u64"},
        {"kuv.search",
         {{"query", "x"}, {"limit", "20"}},
         "invalid type: string \"20\", expected u64"},
    };
    // rpc_error is used because these refusals are JSON-RPC errors with -32602 and not tool
    // results; failure() would report a missing "result".
    for (const auto& k : cases)
        EXPECT_EQ(rpc_error(tool(c, k.tool, k.args)),
                  json({{"code", -32602}, {"message", k.message}}).dump())
            << k.tool << " " << k.args.dump();
}

}  // namespace
