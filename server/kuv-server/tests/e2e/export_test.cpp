// GET "/export" as a client sees it: the document's members in byte order of their names, the
// regular boards and their notes in position order with each blob as text, nothing of the journal,
// the pages or what others share, and a failure (not an empty content) when a blob cannot be read.
#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <filesystem>
#include <regex>

#include "board_rows.hpp"
#include "error_bodies.hpp"
#include "live_server.hpp"

using namespace kuv::testing;
using nlohmann::json;

namespace {

const std::string kTime = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)";

std::string created_at(LiveServer& server, const std::string& note) {
    return sql_text(server, "SELECT created_at FROM notes WHERE id = '" + note + "'");
}

}  // namespace

TEST(Export, AnIdentityWithoutBoardsGetsTheEmptyDocumentInNameOrder) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    auto r = server.get("/export", alice.auth());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_TRUE(std::regex_match(r.body, std::regex(R"(\{"boards":\[\],"exported_at":")" + kTime +
                                                    R"(","identity":\{"friendly_name":"alice",)"
                                                    R"("id":")" +
                                                    alice.identity_id + R"("\}\})")))
        << r.body;
    EXPECT_EQ(server.get("/export").status, 401);
}

TEST(Export, RegularBoardsAndTheirNotesWithContentInPositionOrder) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    Caller bob = server.make_caller("bob");
    std::string second = create_board(server, alice, "Second", 5);
    std::string first = create_board(server, alice, "First", -1);
    std::string empty = create_board(server, alice, "Empty", 9);
    std::string late = insert_note(server, first, 2, kuv::storage::NoteType::Text, "k-late");
    std::string early = insert_note(server, first, 1, kuv::storage::NoteType::Voice, "k-early");
    std::string missing = insert_note(server, first, 3, kuv::storage::NoteType::Image, "k-none");
    std::string refused = insert_note(server, second, 0, kuv::storage::NoteType::Text, "../up");
    write_blob(server, "k-late", "plain text \xC3\xA9 stays");
    write_blob(server, "k-early", "\xFF\xFE");
    // Journal and page notes, and a board shared with the caller, are not exported.
    ASSERT_NO_FATAL_FAILURE(add_journal_entry_and_page(server, alice));
    std::string bobs = create_board(server, bob, "Bob's");
    insert_note(server, bobs);
    share_board(server, bobs, bob, alice);

    auto r = server.get("/export", alice.auth());
    ASSERT_EQ(r.status, 200) << r.body;
    auto doc = r.json();
    ASSERT_EQ(doc.at("boards").size(), 3u);
    std::vector<std::string> ids;
    for (const auto& b : doc.at("boards")) ids.push_back(b.at("id"));
    EXPECT_EQ(ids, (std::vector<std::string>{first, second, empty}));
    EXPECT_EQ(doc.at("boards")[2].at("notes"), json::array());

    auto note_text = [&](const std::string& id, const std::string& content,
                         const std::string& type) {
        std::string t = created_at(server, id);
        return "{\"content\":\"" + content + "\",\"created_at\":\"" + t + "\",\"id\":\"" + id +
               "\",\"type\":\"" + type + "\",\"updated_at\":\"" + t + "\"}";
    };
    // The exact text of the first board: members in byte order, notes by position, ill-formed
    // UTF-8 replaced, a blob never uploaded (or under a key the store refuses) exported empty.
    std::string first_board = "{\"id\":\"" + first + "\",\"name\":\"First\",\"notes\":[" +
                              note_text(early, "\xEF\xBF\xBD\xEF\xBF\xBD", "voice") + "," +
                              note_text(late, "plain text \xC3\xA9 stays", "text") + "," +
                              note_text(missing, "", "image") + "]}";
    EXPECT_TRUE(r.body.starts_with("{\"boards\":[" + first_board + ",{\"id\":\"" + second +
                                   "\",\"name\":\"Second\",\"notes\":[" +
                                   note_text(refused, "", "text") + "]},"))
        << r.body;
    EXPECT_TRUE(std::regex_match(created_at(server, early), std::regex(kTime)));
    EXPECT_EQ(doc.at("identity"), json({{"friendly_name", "alice"}, {"id", alice.identity_id}}));

    // Nothing changes between two exports but the time.
    auto again = server.get("/export", alice.auth()).json();
    again["exported_at"] = doc["exported_at"];
    EXPECT_EQ(again, doc);
}

// A blob that exists but cannot be read fails the export rather than passing as empty content.
TEST(Export, AnUnreadableBlobFailsTheExport) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    std::string board = create_board(server, alice, "Notes");
    insert_note(server, board, 0, kuv::storage::NoteType::Text, "readable");
    insert_note(server, board, 1, kuv::storage::NoteType::Text, "broken");
    write_blob(server, "readable", "fine");
    // A directory where the blob's file should be: found, but reading it fails.
    std::filesystem::create_directories(server.data_dir() / "blobs" / "broken");

    auto r = server.get("/export", alice.auth());
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json().at("code"), "internal");
    EXPECT_TRUE(
        r.json().at("message").get<std::string>().starts_with("storage error: blob I/O error: "))
        << r.body;

    std::filesystem::remove(server.data_dir() / "blobs" / "broken");
    EXPECT_EQ(server.get("/export", alice.auth()).status, 200);
}

// An export beyond the whole-answer budget is streamed as the client takes it, with the bytes of
// the whole document; a blob that cannot be read once streaming began ends the body short of its
// closing brackets, so that no client takes it for a complete document.
TEST(Export, ALargeExportIsStreamedAndAFailureLeavesItIncomplete) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    std::string first = create_board(server, alice, "First \"[]\"", 0);
    std::string second = create_board(server, alice, "Second", 1);
    create_board(server, alice, "Empty", 2);
    for (int i = 0; i < 40; ++i) {
        const std::string key = "k" + std::to_string(i);
        insert_note(server, i % 2 ? first : second, i, kuv::storage::NoteType::Text, key);
        write_blob(server, key, std::string(50000, static_cast<char>('a' + i % 26)));
    }
    auto r = server.get("/export", alice.auth());
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("transfer-encoding"), "chunked");
    // The writer's members are in byte order and compact: the document's own dump is its bytes.
    auto doc = json::parse(r.body);
    EXPECT_EQ(r.body, doc.dump());
    ASSERT_EQ(doc.at("boards").size(), 3u);
    EXPECT_EQ(doc.at("boards")[0].at("name"), "First \"[]\"");
    EXPECT_EQ(doc.at("boards")[0].at("notes").size(), 20u);
    EXPECT_EQ(doc.at("boards")[1].at("notes")[19].at("content"), std::string(50000, 'a' + 12));
    EXPECT_EQ(doc.at("boards")[2].at("notes"), json::array());

    // The last note's blob turns unreadable: found, but a directory.
    std::filesystem::remove(server.data_dir() / "blobs" / "k38");
    std::filesystem::create_directories(server.data_dir() / "blobs" / "k38");
    // The answer had begun: it is cut off before its last chunk, never ended as complete.
    EXPECT_THROW(server.get("/export", alice.auth()), boost::system::system_error);
}

TEST(Export, AnIdentityWithoutItsRowIsNotFound) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    ASSERT_TRUE(server.db().run(kuv::storage::execute, "DELETE FROM identities WHERE id = ?",
                                alice.identity_id));
    expect_api_error(server.get("/export", alice.auth()), 404, "not_found", "not found");
}
