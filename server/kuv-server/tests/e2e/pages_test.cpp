// Pages and page-title links as a client sees them: the pages board, the page note's row, the
// re-pointing of the caller's unresolved links with its "page_resolved" event, a page creation
// that either writes everything or nothing, and who may reconcile a title to which note.
#include <gtest/gtest.h>

#include "board_rows.hpp"
#include "error_bodies.hpp"
#include "live_server.hpp"

using namespace kuv::testing;
using nlohmann::json;

namespace {

HttpReply create_page(LiveServer& server, const Caller& c, json body) {
    return server.send_json("POST", "/pages", body, c.auth());
}

HttpReply reconcile(LiveServer& server, const Caller& c, const std::string& title,
                    const std::string& note_id) {
    return server.send_json("POST", "/links/reconcile-title",
                            {{"title", title}, {"note_id", note_id}}, c.auth());
}

std::string pages_board_of(LiveServer& server, const Caller& c) {
    return sql_text(server, "SELECT id FROM boards WHERE board_kind = 'pages' AND identity_id = '" +
                                c.identity_id + "'");
}

// "kind target" of a link, for checking what a link became.
std::string link_state(LiveServer& server, const std::string& link_id) {
    return sql_text(server, "SELECT link_kind || ' ' || target_id FROM block_links WHERE id = '" +
                                link_id + "'");
}

}  // namespace

TEST(Pages, TheFirstPageWritesThePagesBoardAndLaterPagesReuseIt) {
    LiveServer server;
    Caller alice = server.make_caller("alice");

    auto r = create_page(server, alice, {{"title_b64", ""}, {"plaintext_title_lc", "ideas"}});
    ASSERT_EQ(r.status, 201) << r.body;
    auto page = r.json();
    std::string note = page.at("note_id"), board = page.at("board_id");
    EXPECT_EQ(r.body, "{\"note_id\":\"" + note + "\",\"board_id\":\"" + board +
                          "\",\"created\":true,\"reconciled\":0}");
    EXPECT_EQ(pages_board_of(server, alice), board);
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM boards WHERE id = '" + board +
                                    "' AND name = 'Pages' AND position = -1"),
              1);
    // An empty title is an empty value, not NULL.
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM notes WHERE id = '" + note +
                                    "' AND board_id = '" + board +
                                    "' AND typeof(title) = 'blob' AND length(title) = 0 AND "
                                    "note_type = 'text' AND color = '#FFFFFF' AND position = 0 AND "
                                    "size = 0 AND is_journal = 0 AND journal_date IS NULL AND "
                                    "schema_version = 1 AND length(content) = 0 AND created_at = "
                                    "updated_at"),
              1);
    std::string key = sql_text(server, "SELECT blob_key FROM notes WHERE id = '" + note + "'");
    EXPECT_TRUE(kuv::platform::Uuid::parse(key).has_value()) << key;
    EXPECT_NE(key, note);

    // A chosen id and blob key are taken as they are; the title is stored decoded.
    std::string chosen = kuv::platform::Uuid::new_v4().to_string();
    r = create_page(server, alice,
                    {{"title_b64", "aGk="},
                     {"plaintext_title_lc", "hi"},
                     {"note_id", chosen},
                     {"blob_key", "pages/hi.bin"}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json().at("note_id"), chosen);
    EXPECT_EQ(r.json().at("board_id"), board);
    EXPECT_EQ(sql_text(server,
                       "SELECT blob_key || ' ' || CAST(title AS TEXT) FROM notes WHERE id "
                       "= '" +
                           chosen + "'"),
              "pages/hi.bin hi");

    // The same id again: the insert fails and nothing new is written.
    r = create_page(server, alice,
                    {{"title_b64", ""}, {"plaintext_title_lc", "again"}, {"note_id", chosen}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json().at("code"), "internal");
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM notes"), 2);
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM boards WHERE identity_id = '" +
                                    alice.identity_id + "'"),
              1);
}

// The body is checked before anything is written: a refused page leaves no pages board behind.
TEST(Pages, RefusesABadTitleOrBlobKeyBeforeWritingAnything) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    Caller bob = server.make_caller("bob");
    std::string bobs_board = create_board(server, bob, "Bob's");
    insert_note(server, bobs_board, 0, kuv::storage::NoteType::Text, "bob-secret");
    insert_note(server, bobs_board, 0, kuv::storage::NoteType::Text, "bob-dir/inner");
    write_blob(server, "left-behind", "old content");

    struct Case {
        json body;
        std::string message;
    } cases[] = {
        {{{"title_b64", "aGk"}}, "bad request: invalid title_b64"},    // padding missing
        {{{"title_b64", "aG*="}}, "bad request: invalid title_b64"},   // outside the alphabet
        {{{"title_b64", "aGl="}}, "bad request: invalid title_b64"},   // trailing bits set
        {{{"title_b64", "aG k="}}, "bad request: invalid title_b64"},  // whitespace
        {{{"title_b64", "aGk-"}}, "bad request: invalid title_b64"},   // the URL alphabet
        {{{"title_b64", ""}, {"blob_key", "bob-secret"}}, "bad request: blob_key already in use"},
        {{{"title_b64", ""}, {"blob_key", "../bob-secret"}}, "bad request: invalid blob_key"},
        {{{"title_b64", ""}, {"blob_key", "/etc/passwd"}}, "bad request: invalid blob_key"},
        {{{"title_b64", ""}, {"blob_key", std::string(234, 'k')}}, "bad request: invalid blob_key"},
        {{{"title_b64", ""}, {"blob_key", "bob-secret/x"}}, "bad request: blob_key already in use"},
        {{{"title_b64", ""}, {"blob_key", "bob-dir"}}, "bad request: blob_key already in use"},
        {{{"title_b64", ""}, {"blob_key", "left-behind"}}, "bad request: blob_key already in use"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.body.dump());
        c.body["plaintext_title_lc"] = "t";
        expect_api_error(create_page(server, alice, c.body), 400, "bad_request", c.message);
    }
    EXPECT_EQ(pages_board_of(server, alice), "");
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM notes"), 2);

    EXPECT_EQ(server.send_json("POST", "/pages", {{"title_b64", ""}}, alice.auth()).status, 422);
    EXPECT_EQ(server
                  .send_json("POST", "/pages",
                             {{"title_b64", ""}, {"plaintext_title_lc", "t"}, {"note_id", "x"}},
                             alice.auth())
                  .status,
              422);
    EXPECT_EQ(
        server.send_json("POST", "/pages", {{"title_b64", ""}, {"plaintext_title_lc", "t"}}).status,
        401);
}

// A note that takes the chosen key between the check and the insert (here a trigger) makes the
// page roll back whole: no page note, no twin beside it, no pages board.
TEST(Pages, APageWhoseChosenKeyWasTakenMeanwhileIsWithdrawn) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    Caller bob = server.make_caller("bob");
    std::string bobs_board = create_board(server, bob, "Bob's");
    ASSERT_TRUE(server.db().run(
        kuv::storage::execute,
        "CREATE TRIGGER racing_twin AFTER INSERT ON notes WHEN NEW.blob_key = 'raced' BEGIN "
        "INSERT INTO notes (id, note_type, content, color, board_id, position, blob_key, size, "
        "created_at, updated_at) VALUES (lower(hex(randomblob(16))), 'text', x'', '#FFFFFF', '" +
            bobs_board + "', 0, NEW.blob_key || '/x', 0, NEW.created_at, NEW.updated_at); END"));
    auto r = create_page(server, alice,
                         {{"title_b64", ""}, {"plaintext_title_lc", "t"}, {"blob_key", "raced"}});
    expect_api_error(r, 400, "bad_request", "bad request: blob_key already in use");
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM notes"), 0);
    EXPECT_EQ(pages_board_of(server, alice), "");
}

TEST(Pages, CreatingAPageRepointsOnlyTheCallersMatchingLinks) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    Caller bob = server.make_caller("bob");
    std::string board = create_board(server, alice, "Notes");
    std::string b1 = insert_block(server, insert_note(server, board));
    std::string b2 = insert_block(server, insert_note(server, board));
    std::string l1 = insert_link(server, b1, "garden", "page_ref_unresolved");
    std::string l2 = insert_link(server, b2, "garden", "page_ref_unresolved");
    std::string b3 = insert_block(server, insert_note(server, board));
    std::string upper = insert_link(server, b3, "Garden", "page_ref_unresolved");
    std::string spaced = insert_link(server, b1, " garden", "page_ref_unresolved");
    std::string bobs = insert_link(
        server, insert_block(server, insert_note(server, create_board(server, bob, "B"))), "garden",
        "page_ref_unresolved");
    auto ws = server.websocket("/ws?token=" + server.device_token(alice));
    ASSERT_EQ(ws.handshake_status(), 101);

    auto r = create_page(server, alice, {{"title_b64", ""}, {"plaintext_title_lc", "garden"}});
    ASSERT_EQ(r.status, 201) << r.body;
    std::string page = r.json().at("note_id");
    EXPECT_EQ(r.json().at("reconciled"), 2);
    EXPECT_EQ(link_state(server, l1), "page_ref " + page);
    EXPECT_EQ(link_state(server, l2), "page_ref " + page);
    EXPECT_EQ(link_state(server, upper), "page_ref_unresolved Garden");
    EXPECT_EQ(link_state(server, spaced), "page_ref_unresolved  garden");
    EXPECT_EQ(link_state(server, bobs), "page_ref_unresolved garden");

    // One event for the re-pointing; none for a page that re-points nothing (the next event is
    // the reconciliation's).
    auto text = ws.read_text(std::chrono::seconds(10));
    ASSERT_TRUE(text);
    EXPECT_EQ(json::parse(*text),
              json({{"event", "page_resolved"}, {"title", "garden"}, {"note_id", page}}));
    r = create_page(server, alice, {{"title_b64", ""}, {"plaintext_title_lc", "nothing"}});
    ASSERT_EQ(r.status, 201);
    EXPECT_EQ(r.json().at("reconciled"), 0);
    ASSERT_EQ(reconcile(server, alice, "Garden", page).status, 200);
    text = ws.read_text(std::chrono::seconds(10));
    ASSERT_TRUE(text);
    EXPECT_EQ(json::parse(*text).at("title"), "Garden");
    EXPECT_EQ(link_state(server, upper), "page_ref " + page);
}

// The page note and the re-pointing are one transaction: when the re-pointing fails, no page
// note (and no pages board) is left behind.
TEST(Pages, AFailedRepointingLeavesNoPageBehind) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    std::string board = create_board(server, alice, "Notes");
    std::string block = insert_block(server, insert_note(server, board));
    std::string page = kuv::platform::Uuid::new_v4().to_string();
    // The block already links to the page's id as "page_ref", so re-pointing its unresolved link
    // would make a second identical link, which the links table forbids.
    insert_link(server, block, page, "page_ref");
    std::string unresolved = insert_link(server, block, "clash", "page_ref_unresolved");

    auto r = create_page(server, alice,
                         {{"title_b64", ""}, {"plaintext_title_lc", "clash"}, {"note_id", page}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json().at("code"), "internal");
    EXPECT_TRUE(
        r.json().at("message").get<std::string>().starts_with("storage error: database error"))
        << r.body;
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM notes WHERE id = '" + page + "'"), 0);
    EXPECT_EQ(pages_board_of(server, alice), "");
    EXPECT_EQ(link_state(server, unresolved), "page_ref_unresolved clash");
}

// Reconciling a title points the caller's links at a note the caller may read, and only then.
TEST(Pages, ReconcileTitleNeedsANoteTheCallerMayRead) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    Caller bob = server.make_caller("bob");
    Caller carol = server.make_caller("carol");
    std::string board = create_board(server, alice, "Notes");
    std::string own = insert_note(server, board);
    std::string block = insert_block(server, insert_note(server, board));
    std::string link = insert_link(server, block, "topic", "page_ref_unresolved");

    std::string bobs_board = create_board(server, bob, "Bob's");
    std::string bobs_private = insert_note(server, bobs_board);
    std::string carols_board = create_board(server, carol, "Carol's");
    std::string carols_shared = insert_note(server, carols_board);
    share_note(server, carols_shared, carol, alice, "read");
    std::string carols_member = create_board(server, carol, "Carol's shared board");
    share_board(server, carols_member, carol, alice);
    std::string on_shared_board = insert_note(server, carols_member);
    auto ws = server.websocket("/ws?token=" + server.device_token(alice));
    ASSERT_EQ(ws.handshake_status(), 101);

    struct Refusal {
        const char* why;
        std::string note;
        int status;
        std::string code, message;
    } refusals[] = {
        {"another identity's note", bobs_private, 403, "forbidden",
         "forbidden: no access to this note"},
        {"no such note", kuv::platform::Uuid::new_v4().to_string(), 404, "not_found", "not found"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.why);
        expect_api_error(reconcile(server, alice, "topic", c.note), c.status, c.code, c.message);
        EXPECT_EQ(link_state(server, link), "page_ref_unresolved topic");
    }

    // Readable notes: the caller's own, one shared with it, one on a board shared with it. A
    // title that matches nothing still answers and still sends the event.
    for (const auto& note : {on_shared_board, carols_shared}) {
        auto r = reconcile(server, alice, "no such title", note);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, R"({"reconciled":0})");
    }
    auto r = reconcile(server, alice, "topic", own);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, R"({"reconciled":1})");
    EXPECT_EQ(link_state(server, link), "page_ref " + own);

    // The refused requests sent nothing: the events are those of the three answered ones.
    for (const auto& [title, note] :
         {std::pair<std::string, std::string>{"no such title", on_shared_board},
          {"no such title", carols_shared},
          {"topic", own}}) {
        auto text = ws.read_text(std::chrono::seconds(10));
        ASSERT_TRUE(text);
        EXPECT_EQ(json::parse(*text),
                  json({{"event", "page_resolved"}, {"title", title}, {"note_id", note}}));
    }
}
