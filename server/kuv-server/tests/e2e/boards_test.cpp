// The board routes and the note order as a client sees them: the board list (regular boards only),
// who may read, change and delete a board, the "board_updated" events, the cascade of a deletion,
// and a reorder that is checked in full before any note moves.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "board_rows.hpp"
#include "error_bodies.hpp"
#include "live_server.hpp"

using namespace kuv::testing;
using nlohmann::json;

namespace {

// The fraction is absent or has exactly 3, 6 or 9 digits, and the offset must be written "+00:00",
// not "Z". With regex_match the whole text has to fit: "2024-01-01T10:00:00.123+00:00" passes, the
// same time with ".12" does not.
const std::regex kTimeText(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");

// A status other than 200 marks the test failed but does not stop it, because the function has to
// return a value; the body is parsed either way.
json list_boards(LiveServer& server, const Caller& c) {
    auto r = server.get("/boards", c.auth());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
}

// The cast lets one helper serve integer and time columns, so callers compare positions as text
// ("7", "-3"). The column name and the id are pasted into the statement as they are: pass only
// fixed column names and ids the test made itself.
std::string note_field(LiveServer& server, const std::string& note_id, const std::string& column) {
    return sql_text(server,
                    "SELECT CAST(" + column + " AS TEXT) FROM notes WHERE id = '" + note_id + "'");
}

}  // namespace

TEST(Boards, CreateAndListRegularBoardsOnly) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    EXPECT_EQ(list_boards(server, alice), json::array());

    // The special boards exist but never show in the list.
    ASSERT_NO_FATAL_FAILURE(add_journal_entry_and_page(server, alice));
    EXPECT_EQ(list_boards(server, alice), json::array());
    // Proves that the empty list above comes from filtering. Each special board is matched by its
    // kind, name and position together, and both belong to alice, so without the filter they would
    // have been listed.
    EXPECT_EQ(
        sql_count(server, "SELECT COUNT(*) FROM boards WHERE identity_id = '" + alice.identity_id +
                              "' AND ((board_kind = 'journal' AND name = 'Journal' AND "
                              "position = -2) OR (board_kind = 'pages' AND name = 'Pages' "
                              "AND position = -1))"),
        2);

    // The body is what is sent; name and position are what must come back. A position left out and
    // one given as null both become 0, while an empty name and a negative position are accepted as
    // they are.
    struct Case {
        json body;
        std::string name;
        int position;
    } cases[] = {
        {{{"name", "Work"}, {"position", 3}}, "Work", 3},
        {{{"name", "Only name"}}, "Only name", 0},
        {{{"name", "Null position"}, {"position", nullptr}}, "Null position", 0},
        {{{"name", ""}, {"position", -5}}, "", -5},
        {{{"name", "Work"}, {"position", 3}}, "Work", 3},  // names and positions may repeat
    };
    for (const auto& c : cases) {
        auto r = server.send_json("POST", "/boards", c.body, alice.auth());
        ASSERT_EQ(r.status, 201) << r.body;
        EXPECT_EQ(r.header("content-type"), "application/json");
        // The parsed copy keeps its keys sorted, not in the order they were sent, so the check of
        // member order further down has to look at the raw body.
        auto b = r.json();
        EXPECT_EQ(b.at("identity_id"), alice.identity_id);
        EXPECT_EQ(b.at("name"), c.name);
        EXPECT_EQ(b.at("position"), c.position);
        EXPECT_TRUE(std::regex_match(b.at("created_at").get<std::string>(), kTimeText)) << b;
        // Members in record order.
        EXPECT_TRUE(r.body.starts_with("{\"id\":\"" + b.at("id").get<std::string>() +
                                       "\",\"identity_id\":"))
            << r.body;
        // The kind is read from the table, since the checks on the reply do not cover it.
        EXPECT_EQ(sql_text(server, "SELECT board_kind FROM boards WHERE id = '" +
                                       b.at("id").get<std::string>() + "'"),
                  "regular");
    }

    auto listed = list_boards(server, alice);
    // Stops the test on a wrong count, because listed[0] is used below.
    ASSERT_EQ(listed.size(), 5u);
    std::vector<int> positions;
    for (const auto& b : listed) positions.push_back(b.at("position"));
    // The boards were created with positions 3, 0, 0, -5, 3 and come back in ascending order. Only
    // the positions are compared, so the order among boards of equal position is left open. The
    // special boards at -2 and -1 would show up between -5 and 0.
    EXPECT_EQ(positions, (std::vector<int>{-5, 0, 0, 3, 3}));

    // Another identity's boards are not in the list, shared or not.
    Caller bob = server.make_caller("bob");
    share_board(server, listed[0].at("id"), alice, bob);
    EXPECT_EQ(list_boards(server, bob), json::array());
}

TEST(Boards, OwnerMemberAndStrangerAccess) {
    LiveServer server;
    Caller owner = server.make_caller("owner");
    Caller member = server.make_caller("member");
    Caller stranger = server.make_caller("stranger");
    std::string board = create_board(server, owner, "Shared", 1);
    share_board(server, board, owner, member);
    // Position 7 differs from the 1 that the refused reorder asks for, so the later check can tell
    // whether the note moved.
    std::string note = insert_note(server, board, 7);
    // A well-formed id that no board has: it gets past the parsing of the path, which "not-a-uuid"
    // below does not, and reaches the lookup.
    std::string missing = kuv::platform::Uuid::new_v4().to_string();

    // Reading tells a missing board (404) from a forbidden one (403). Changing does not: a member,
    // a stranger and a caller naming a missing board all get the same 403 and message, so that
    // answer does not reveal whether the board exists.
    struct Case {
        const char* who;
        const Caller* caller;
        std::string board;
        int get_status;
        std::string get_message;
        int change_status;  // PATCH, DELETE and reorder alike
        std::string change_message;
    } cases[] = {
        {"member", &member, board, 200, "", 403, "forbidden: not the board owner"},
        {"stranger", &stranger, board, 403, "forbidden: no access to this board", 403,
         "forbidden: not the board owner"},
        {"missing board", &owner, missing, 404, "not found", 403, "forbidden: not the board owner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        auto got = server.get("/boards/" + c.board, c.caller->auth());
        if (c.get_status == 200) {
            EXPECT_EQ(got.status, 200) << got.body;
            EXPECT_EQ(got.json().at("id"), board);
            EXPECT_EQ(got.json().at("identity_id"), owner.identity_id);
        } else {
            expect_api_error(got, c.get_status, c.get_status == 404 ? "not_found" : "forbidden",
                             c.get_message);
        }
        // Both changes are sent in each case against the same board, so a refusal that still took
        // effect would upset the following cases or the checks after the loop.
        expect_api_error(
            server.send_json("PATCH", "/boards/" + c.board, {{"name", "taken"}}, c.caller->auth()),
            c.change_status, "forbidden", c.change_message);
        expect_api_error(server.request("DELETE", "/boards/" + c.board, {}, c.caller->auth()),
                         c.change_status, "forbidden", c.change_message);
    }
    // A member holds "read" on the board's notes: no reordering.
    expect_api_error(
        server.send_json("PATCH", "/boards/" + board + "/reorder",
                         json::array({{{"note_id", note}, {"position", 1}}}), member.auth()),
        403, "forbidden", "forbidden: write permission required");

    // Nothing changed, and the owner still reads and deletes.
    auto got = server.get("/boards/" + board, owner.auth());
    // The board must still be readable here, since its name is taken from the body next; "taken"
    // instead of "Shared" would mean that a refused PATCH was applied.
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.json().at("name"), "Shared");
    EXPECT_EQ(note_field(server, note, "position"), "7");
    EXPECT_EQ(server.request("DELETE", "/boards/" + board, {}, owner.auth()).status, 204);
    EXPECT_EQ(server.get("/boards/" + board, owner.auth()).status, 404);

    // Refusals by the framework and the authenticator.
    EXPECT_EQ(server.get("/boards/not-a-uuid", owner.auth()).status, 400);
    EXPECT_EQ(server.get("/boards").status, 401);
    // The body is valid JSON with a name; it is refused for its media type, as no JSON content
    // type is given.
    EXPECT_EQ(server.request("POST", "/boards", R"({"name":"x"})", owner.auth()).status, 415);
    // A position alone is not enough to create a board, whereas a name alone is, as the "Only
    // name" case above shows.
    EXPECT_EQ(server.send_json("POST", "/boards", {{"position", 1}}, owner.auth()).status, 422);
}

TEST(Boards, ChangesPublishBoardUpdatedAndApplyNameThenPosition) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    // The socket is opened before the first board is created, so that the creation's own event can
    // be received.
    auto ws = server.websocket("/ws?token=" + server.device_token(alice));
    ASSERT_EQ(ws.handshake_status(), 101);
    // Takes one event per call, so a surplus event would shift the later comparisons and fail
    // them. When no text comes within ten seconds it gives a null JSON value, which equals no
    // expected event: the check fails and the test does not hang.
    auto next_event = [&] {
        auto text = ws.read_text(std::chrono::seconds(10));
        return text ? json::parse(*text) : json();
    };

    std::string board = create_board(server, alice, "Start", 2);
    EXPECT_EQ(next_event(), json({{"event", "board_updated"}, {"id", board}}));

    // The cases build on each other, so their order matters: Start/2, Renamed/2, Renamed/9,
    // Both/-1. A member that is absent or null leaves the stored value alone, which is why the
    // third case keeps the name "Renamed".
    struct Case {
        json body;
        std::string name;
        int position;
    } cases[] = {
        {json::object(), "Start", 2},  // no statement, still an event
        {{{"name", "Renamed"}}, "Renamed", 2},
        {{{"name", nullptr}, {"position", 9}}, "Renamed", 9},
        {{{"name", "Both"}, {"position", -1}}, "Both", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        auto r = server.send_json("PATCH", "/boards/" + board, c.body, alice.auth());
        EXPECT_EQ(r.status, 200);
        // The reply carries no board, so the new state is fetched with a GET below.
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(next_event(), json({{"event", "board_updated"}, {"id", board}}));
        auto got = server.get("/boards/" + board, alice.auth()).json();
        EXPECT_EQ(got.at("name"), c.name);
        EXPECT_EQ(got.at("position"), c.position);
    }

    // Deleting and reordering send nothing: the next event is the one of a later creation.
    std::string note = insert_note(server, board);
    ASSERT_EQ(server
                  .send_json("PATCH", "/boards/" + board + "/reorder",
                             json::array({{{"note_id", note}, {"position", 4}}}), alice.auth())
                  .status,
              200);
    ASSERT_EQ(server.request("DELETE", "/boards/" + board, {}, alice.auth()).status, 204);
    // This creation serves as a marker. An event sent by the reorder or the deletion would be read
    // first, carrying the old board's id, so their silence is shown without waiting for a timeout.
    std::string later = create_board(server, alice, "Later");
    EXPECT_EQ(next_event(), json({{"event", "board_updated"}, {"id", later}}));
}

TEST(Boards, DeleteTakesNotesBlocksAndSharesButKeepsBoardKeys) {
    LiveServer server;
    Caller owner = server.make_caller("owner");
    Caller member = server.make_caller("member");
    std::string board = create_board(server, owner, "Doomed");
    std::string other = create_board(server, owner, "Kept");
    share_board(server, board, owner, member);
    std::string note = insert_note(server, board);
    std::string kept_note = insert_note(server, other);
    share_note(server, note, owner, member, "write");
    std::string block = insert_block(server, note);
    // The link runs from a block of the doomed board to a note of the kept one: the link has to go
    // with its source while its target stays.
    insert_link(server, block, kept_note, "page_ref");
    ASSERT_TRUE(server.db().run(kuv::storage::execute,
                                "INSERT INTO board_keys (board_id, identity_id, "
                                "encrypted_bek, created_at) VALUES (?, ?, x'01', ?)",
                                board, member.identity_id, std::string("2024-01-01")));

    EXPECT_EQ(server.request("DELETE", "/boards/" + board, {}, owner.auth()).status, 204);
    // The 204 can arrive before the rows are gone, because the removal goes on after the answer.
    // Counting without this wait would race with it.
    ASSERT_TRUE(server.removals_done());
    const std::string b = "'" + board + "'";
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM boards WHERE id = " + b), 0);
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM notes WHERE board_id = " + b), 0);
    // This count and the next three cover whole tables, except that of the board keys. That works
    // because every note share, block, link and board share made here hangs on the doomed board; a
    // row of these kinds added for the kept board would need a WHERE.
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM note_shares"), 0);
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM blocks"), 0);
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM block_links"), 0);
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM board_shares"), 0);
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM board_keys WHERE board_id = " + b), 1);
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM notes WHERE id = '" + kept_note + "'"), 1);
}

// A member saw the keys of the board's notes; once the board is gone, a note of the member's under
// such a key must not read the owner's old content. The board's blobs go with it, except one that
// a note elsewhere still names.
TEST(Boards, DeleteRemovesItsNotesBlobsSoNoLaterNoteReadsThem) {
    LiveServer server;
    Caller owner = server.make_caller("owner");
    Caller member = server.make_caller("member");
    std::string board = create_board(server, owner, "Doomed");
    share_board(server, board, owner, member);
    // The size of 6 is the length of "owner!", the content uploaded next.
    auto made = server.send_json(
        "POST", "/notes",
        {{"note_type", "text"}, {"board_id", board}, {"blob_key", "K"}, {"size", 6}}, owner.auth());
    ASSERT_EQ(made.status, 201) << made.body;
    std::string note = made.json().at("id").get<std::string>();
    ASSERT_EQ(server.request("PUT", "/notes/" + note + "/blob", "owner!", owner.auth()).status,
              200);
    insert_note(server, board);  // never uploaded
    // A key that a note on another board names too (written before keys were checked).
    std::string kept_board = create_board(server, owner, "Kept");
    // Two notes on different boards name one blob, and only the first of them goes with the
    // deleted board.
    insert_note(server, board, 0, kuv::storage::NoteType::Text, "shared/key");
    std::string kept =
        insert_note(server, kept_board, 0, kuv::storage::NoteType::Text, "shared/key");
    write_blob(server, "shared/key", "still named");

    // Shows that the member really could learn the key "K" from the list before the deletion.
    auto listed = server.get("/notes?board_id=" + board, member.auth());
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_NE(listed.body.find("\"blob_key\":\"K\""), std::string::npos) << listed.body;

    ASSERT_EQ(server.request("DELETE", "/boards/" + board, {}, owner.auth()).status, 204);
    ASSERT_TRUE(server.removals_done());
    const auto blobs = server.data_dir() / "blobs";
    // Looks at the disk itself, where a blob lies under its key in the data directory.
    EXPECT_FALSE(std::filesystem::exists(blobs / "K"));
    EXPECT_EQ(server.get("/notes/" + kept + "/blob", owner.auth()).body, "still named");

    std::string own = create_board(server, member, "Mine");
    auto claim = server.send_json(
        "POST", "/notes",
        {{"note_type", "text"}, {"board_id", own}, {"blob_key", "K"}, {"size", 0}}, member.auth());
    ASSERT_EQ(claim.status, 201) << claim.body;
    std::string claimed = claim.json().at("id").get<std::string>();
    // A note without an upload reads as an empty blob with 200. Had the old file survived,
    // "owner!" would be returned here.
    auto read = server.get("/notes/" + claimed + "/blob", member.auth());
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, "");
}

TEST(Reorder, WritesEachListedPositionWithAFreshUpdateTime) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    Caller writer = server.make_caller("writer");
    std::string board = create_board(server, alice, "A");
    std::string elsewhere = create_board(server, alice, "B");
    std::string n1 = insert_note(server, board, 0);
    std::string n2 = insert_note(server, board, 1);
    std::string n3 = insert_note(server, elsewhere, 2);
    std::string untouched = insert_note(server, board, 5);
    std::string before = note_field(server, n1, "updated_at");

    // The path names no board; each note is found by its own id. n1 is listed twice.
    std::string nowhere = kuv::platform::Uuid::new_v4().to_string();
    // The items take effect in list order, so n1 goes to 10 and then to 11, and the last entry
    // counts. n3 lies on another board and moves all the same.
    auto r = server.send_json("PATCH", "/boards/" + nowhere + "/reorder",
                              json::array({{{"note_id", n1}, {"position", 10}},
                                           {{"note_id", n2}, {"position", -3}},
                                           {{"note_id", n3}, {"position", 7}},
                                           {{"note_id", n1}, {"position", 11}}}),
                              alice.auth());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(note_field(server, n1, "position"), "11");
    EXPECT_EQ(note_field(server, n2, "position"), "-3");
    EXPECT_EQ(note_field(server, n3, "position"), "7");
    EXPECT_EQ(note_field(server, untouched, "position"), "5");
    // Comparing the times as text is sound, as both have the same layout and offset. "+" sorts
    // before "." and before digits, so 10:00:00+00:00 comes before 10:00:00.500+00:00 even though
    // the fractions differ in length.
    EXPECT_GT(note_field(server, n1, "updated_at"), before);
    EXPECT_TRUE(std::regex_match(note_field(server, n1, "updated_at"), kTimeText));

    // A note share with "write" is enough; an empty list changes nothing.
    share_note(server, n2, alice, writer, "write");
    // The writer has no share on the board, only on n2, so the permission comes from the note.
    EXPECT_EQ(server
                  .send_json("PATCH", "/boards/" + board + "/reorder",
                             json::array({{{"note_id", n2}, {"position", 4}}}), writer.auth())
                  .status,
              200);
    EXPECT_EQ(note_field(server, n2, "position"), "4");
    EXPECT_EQ(
        server.send_json("PATCH", "/boards/" + board + "/reorder", json::array(), alice.auth())
            .status,
        200);
}

// Every item is checked before any note moves: a refused item anywhere in the list leaves all
// the listed notes as they were, positions and update times alike.
TEST(Reorder, ARefusedItemLeavesEveryNoteUnchanged) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    Caller bob = server.make_caller("bob");
    std::string board = create_board(server, alice, "A");
    std::string bobs_board = create_board(server, bob, "Bob's");
    share_board(server, bobs_board, bob, alice);
    std::string mine = insert_note(server, board, 1);
    std::string readable = insert_note(server, bobs_board, 2);
    Caller carol = server.make_caller("carol");
    std::string carols_board = create_board(server, carol, "Carol's");
    std::string carols = insert_note(server, carols_board, 4);
    share_note(server, carols, carol, alice, "read");
    std::string mine_updated = note_field(server, mine, "updated_at");

    // All three notes are refused with the same 403 and message, so a missing note cannot be told
    // from one that alice may only read.
    struct Case {
        const char* why;
        std::string refused_note;
    } cases[] = {
        {"member of the note's board only", readable},
        {"note share with read only", carols},
        {"note that does not exist", kuv::platform::Uuid::new_v4().to_string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The refused item stands between two valid ones for the same note. Writing while checking
        // would leave position 100, and skipping the bad item would leave 300; only checking first
        // leaves 1.
        auto r = server.send_json("PATCH", "/boards/" + board + "/reorder",
                                  json::array({{{"note_id", mine}, {"position", 100}},
                                               {{"note_id", c.refused_note}, {"position", 200}},
                                               {{"note_id", mine}, {"position", 300}}}),
                                  alice.auth());
        expect_api_error(r, 403, "forbidden", "forbidden: write permission required");
        EXPECT_EQ(note_field(server, mine, "position"), "1");
        // An unchanged time also rules out a write that put the old position back.
        EXPECT_EQ(note_field(server, mine, "updated_at"), mine_updated);
    }
    EXPECT_EQ(note_field(server, readable, "position"), "2");
    EXPECT_EQ(note_field(server, carols, "position"), "4");

    // Bodies the framework refuses change nothing either.
    for (std::string body : {R"({"note_id":")" + mine + R"(","position":5})",
                             R"([{"note_id":")" + mine + R"(","position":1.5}])",
                             R"([{"note_id":")" + mine + R"(","position":"5"}])",
                             std::string(R"([{"note_id":"nope","position":5}])")}) {
        // The content type is set by hand because the body is raw text; without it the answer
        // would be 415 before the content is looked at. The bodies are an object instead of an
        // array, a fractional position, a position given as text and a malformed note id, which is
        // a 422 here but a 400 in a path.
        auto r = server.request(
            "PATCH", "/boards/" + board + "/reorder", body,
            {{"Authorization", "Bearer " + alice.token}, {"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 422) << body << " -> " << r.body;
    }
    EXPECT_EQ(note_field(server, mine, "position"), "1");
}
