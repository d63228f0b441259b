// Block lists (the outline, versions, comments, backlinks) and the note titles against the real
// binary with a share of the budget for answers held for readers (KUV_LIMITS): larger than a
// caller's share they answer whole, with the bytes of the list read whole, and their slow readers
// hold a page and the text made ahead, not the list, while a large row counts in its identity's
// share until taken; an outline leaves out a block deleted while its reader waits; a list whose
// one page could never fit a share is refused saying what to change.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_rows.hpp"
#include "kuv/api/ops/blocks.hpp"
#include "kuv/api/records/blocks.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/json/record.hpp"
#include "kuv/platform/json/writer.hpp"
#include "limited_server.hpp"
#include "live_server.hpp"
#include "mcp_client.hpp"

namespace kuv::testing {
namespace {

using namespace std::chrono_literals;

using BlockListShare = LimitedServer<kShareLimits>;

// `count` versions of `bytes` random bytes each of `block`, a second apart, written straight to
// the database.
void insert_versions(LiveServer& server, const std::string& block, int count, int bytes) {
    auto made = server.db().run(
        storage::execute,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?), "
        "ids(i, h) AS (SELECT i, lower(hex(randomblob(16))) FROM n) "
        "INSERT INTO block_versions (id, block_id, block_type, content, metadata, created_at) "
        "SELECT substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-4' || substr(h, 14, 3) || '-8' || "
        "substr(h, 18, 3) || '-' || substr(h, 21, 12), ?, 'text', randomblob(?), "
        "CASE WHEN i % 2 = 0 THEN randomblob(40) END, "
        "printf('2026-01-01T%02d:%02d:%02d+00:00', i / 3600, i / 60 % 60, i % 60) FROM ids",
        count, block, bytes);
    ASSERT_TRUE(made) << made.error().display();
}

// `count` comments of `bytes` random bytes each by `author` on `block`, a second apart.
void insert_comments(LiveServer& server, const std::string& block, const std::string& author,
                     int count, int bytes) {
    auto made = server.db().run(
        storage::execute,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?), "
        "ids(i, h) AS (SELECT i, lower(hex(randomblob(16))) FROM n) "
        "INSERT INTO block_comments (id, block_id, author_id, content, created_at, updated_at) "
        "SELECT substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-4' || substr(h, 14, 3) || '-8' || "
        "substr(h, 18, 3) || '-' || substr(h, 21, 12), ?, ?, randomblob(?), "
        "printf('2026-01-01T%02d:%02d:%02d+00:00', i / 3600, i / 60 % 60, i % 60), "
        "'2026-01-01T00:00:00+00:00' FROM ids",
        count, block, author, bytes);
    ASSERT_TRUE(made) << made.error().display();
}

std::optional<std::string> b64_or_null(const std::optional<platform::Bytes>& bytes) {
    if (!bytes) return std::nullopt;
    return platform::base64_encode(*bytes);
}

// The bytes each list had when its rows were read whole and written as one vector of records:
// the rows as the database gives them now, written so.
std::string outline_as_read_whole(LiveServer& server, const std::string& note) {
    auto blocks = server.db().run(storage::fetch_note_blocks, *platform::Uuid::parse(note));
    EXPECT_TRUE(blocks);
    std::vector<api::BlockDto> records;
    for (const auto& b : *blocks) records.push_back(api::ops::to_block_dto(b));
    return json::write(records);
}
std::string versions_as_read_whole(LiveServer& server, const std::string& block) {
    auto versions = server.db().run(storage::fetch_block_versions, *platform::Uuid::parse(block));
    EXPECT_TRUE(versions);
    std::vector<api::VersionDto> records;
    for (const auto& v : *versions)
        records.push_back({v.id.to_string(), v.block_id.to_string(),
                           std::string(storage::block_type_word(v.block_type)),
                           platform::base64_encode(v.content), b64_or_null(v.metadata),
                           platform::format_rfc3339(v.created_at)});
    return json::write(records);
}
std::string comments_as_read_whole(LiveServer& server, const std::string& block) {
    auto comments = server.db().run(storage::fetch_block_comments, *platform::Uuid::parse(block));
    EXPECT_TRUE(comments);
    std::vector<api::BlockCommentDto> records;
    for (const auto& c : *comments)
        records.push_back({c.id.to_string(), c.block_id.to_string(), c.author_id.to_string(),
                           platform::base64_encode(c.content),
                           platform::format_rfc3339(c.created_at),
                           platform::format_rfc3339(c.updated_at)});
    return json::write(records);
}

// `count` blocks of one byte in `sources`, each with a link to the block `target`, written
// straight to the database. Their ids follow one another after a random prefix, so that the rows
// go to the ends of the indexes, as insert_notes's.
void insert_links(LiveServer& server, const std::string& sources, int count,
                  const std::string& target) {
    const std::string ids =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?), "
        "ids(i, h) AS (SELECT i, p || printf('%024x', i) FROM n, (SELECT lower(hex(randomblob(4))) "
        "AS p)) ";
    const std::string uuid =
        "substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-4' || substr(h, 14, 3) || '-8' || "
        "substr(h, 18, 3) || '-' || substr(h, 21, 12)";
    auto blocks = server.db().run(
        storage::execute,
        ids +
            "INSERT INTO blocks (id, note_id, parent_block_id, position, block_type, content, "
            "created_at, updated_at) SELECT " +
            uuid +
            ", ?, NULL, i, 'text', x'00', '2026-01-01T00:00:00+00:00', "
            "'2026-01-01T00:00:00+00:00' FROM ids",
        count, sources);
    ASSERT_TRUE(blocks) << blocks.error().display();
    auto links = server.db().run(
        storage::execute,
        "WITH ids(b, h) AS (SELECT id, p || printf('%024x', blocks.rowid) FROM blocks, (SELECT "
        "lower(hex(randomblob(4))) AS p) WHERE note_id = ?) INSERT INTO block_links (id, "
        "source_block_id, target_kind, "
        "target_id, link_kind, created_at) SELECT " +
            uuid + ", b, 'block', ?, 'block_ref', '2026-01-01T00:00:00+00:00' FROM ids",
        sources, target);
    ASSERT_TRUE(links) << links.error().display();
}

std::string backlinks_as_read_whole(LiveServer& server, const std::string& block) {
    std::vector<api::BacklinkDto> records;
    auto read = server.db().run([&](storage::Connection& c) {
        return storage::for_each_block_backlink(
            c, *platform::Uuid::parse(block), [&](storage::Backlink&& l) {
                records.push_back({l.source_block_id.to_string(), l.source_note_id.to_string(),
                                   std::string(storage::link_kind_word(l.link_kind))});
                return true;
            });
    });
    EXPECT_TRUE(read) << read.error().display();
    return json::write(records);
}

// The id of the first block of `note`'s outline.
std::string first_block(LiveServer& server, const std::string& note) {
    auto blocks = server.read_db([&](storage::Connection& c) {
        return storage::fetch_note_blocks(c, *platform::Uuid::parse(note));
    });
    if (blocks.empty()) throw std::runtime_error("the note has no block: " + note);
    return blocks.front().id.to_string();
}

TEST_F(BlockListShare, BlockListsLargerThanAShareAnswer200WithTheBytesOfTheWholeList) {
    Caller alice = who("large-lists");
    // Each list's rows are more than a share (2.5 MB) with nothing else held: many small blocks,
    // a few blocks larger than a piece of text and than what is made ahead of a reader, the 200
    // newest of 210 versions, comments, and backlinks (40 bytes of row each).
    std::string many = insert_note(server(), create_board(server(), alice, "Many"));
    insert_blocks(many, 2000, 4000);
    std::string large = insert_note(server(), create_board(server(), alice, "Large", 1));
    insert_blocks(large, 4, 1'500'000);
    std::string block = first_block(server(), many);
    insert_versions(server(), block, 210, 20000);
    insert_comments(server(), block, alice.identity_id, 300, 10000);
    // 70,000 links to that block, each from a block of its own.
    std::string sources = insert_note(server(), create_board(server(), alice, "Sources", 2));
    insert_links(server(), sources, 70000, block);
    struct Case {
        const char* what;
        std::string path;
        std::string whole;
        std::size_t records;
        const char* marker = R"("created_at":)";  // once in each record
    } cases[] = {
        {"2,000 blocks of 4,000 bytes", "/notes/" + many + "/blocks",
         outline_as_read_whole(server(), many), 2000},
        {"4 blocks of 1.5 MB", "/notes/" + large + "/blocks",
         outline_as_read_whole(server(), large), 4},
        {"200 versions of 20,000 bytes", "/blocks/" + block + "/versions",
         versions_as_read_whole(server(), block), 200},
        {"300 comments of 10,000 bytes", "/blocks/" + block + "/comments",
         comments_as_read_whole(server(), block), 300},
        {"70,000 backlinks of a block", "/blocks/" + block + "/backlinks",
         backlinks_as_read_whole(server(), block), 70000, R"("link_kind":)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = server().get(c.path, alice.auth());
        ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
        EXPECT_GT(r.body.size(), 2'500'000u);
        EXPECT_TRUE(r.body == c.whole) << r.body.size() << " bytes, " << c.whole.size() << " whole";
        EXPECT_EQ(occurrences(r.body, c.marker), c.records);
    }
}

// The caller's note titles as the list made whole would write them, read straight from the
// database, newest change first.
std::string titles_as_read_whole(LiveServer& server, const Caller& caller) {
    auto rows = server.db().run(
        storage::fetch_all,
        "SELECT n.id || ' ' || n.board_id || ' ' || n.updated_at || ' ' || IFNULL(hex(n.title), "
        "'-') FROM notes n JOIN boards b ON b.id = n.board_id WHERE b.identity_id = ? "
        "ORDER BY n.updated_at DESC",
        storage::first_text, caller.identity_id);
    EXPECT_TRUE(rows);
    std::vector<api::TitleRow> records;
    for (const std::string& row : *rows) {
        std::istringstream in(row);
        api::TitleRow t;
        std::string hex;
        in >> t.id >> t.board_id >> t.updated_at >> hex;
        if (hex != "-") t.title_b64 = platform::base64_encode(*platform::hex_decode(hex));
        records.push_back(std::move(t));
    }
    return json::write(records);
}

TEST_F(BlockListShare, NoteTitlesLargerThanAShareAnswer200WithTheBytesOfTheWholeList) {
    Caller alice = who("many-titles");
    // 12,000 notes over two boards, each with a title of 200 bytes and a time of its own: 5 MB of
    // JSON, twice a share.
    insert_notes(server(), create_board(server(), alice, "Titled"), 8000);
    insert_notes(server(), create_board(server(), alice, "Also titled", 1), 4000);
    ASSERT_TRUE(server().db().run(
        storage::execute,
        "UPDATE notes SET title = randomblob(200), updated_at = "
        "printf('2026-01-01T00:%02d:%02d.%06d+00:00', rowid / 3600 % 60, rowid / 60 % 60, rowid) "
        "WHERE board_id IN (SELECT id FROM boards WHERE identity_id = ?)",
        alice.identity_id));
    const std::string whole = titles_as_read_whole(server(), alice);
    auto r = server().get("/notes/titles", alice.auth());
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    EXPECT_GT(r.body.size(), 2'500'000u);
    EXPECT_TRUE(r.body == whole) << r.body.size() << " bytes, " << whole.size() << " whole";
    EXPECT_EQ(occurrences(r.body, R"("updated_at":)"), 12000u);
}

TEST_F(BlockListShare, SlowReadersOfABlockListHoldAPageAndTheTextAheadOfThemNotTheList) {
    Caller alice = who("slow-outliner");
    Caller bob = who("other-outliner");
    // 2,000 blocks of 4,000 bytes, 8.6 MB of rows and 11 MB of JSON: three readers that take
    // nothing would hold thirteen times a share if they kept the rows or the text they wait for.
    std::string note = insert_note(server(), create_board(server(), alice, "Outline"));
    insert_blocks(note, 2000, 4000);
    const std::string whole = outline_as_read_whole(server(), note);
    std::vector<std::unique_ptr<Peer>> slow(3);
    for (auto& peer : slow)
        ASSERT_NO_FATAL_FAILURE(open_slow_reader(peer, ask_blocks(note, alice)));
    // Beside them, the same identity's list answers whole, over either protocol.
    auto again = server().get("/notes/" + note + "/blocks", alice.auth());
    ASSERT_EQ(again.status, 200) << again.body.substr(0, 300);
    EXPECT_TRUE(again.body == whole);
    int rc = 0;
    std::string out =
        run_capture("curl -s -S --http2-prior-knowledge -H 'Authorization: Bearer " + alice.token +
                        "' " + server().base_url() + "/notes/" + note + "/blocks",
                    &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(out == whole) << out.size() << " bytes";

    // A large block is held while its reader waits, in its identity's share: one slow reader of
    // two such blocks leaves too little of the share for a second reader of the same identity,
    // who is told to retry, while the list of another identity, of another network, answers.
    std::string large = insert_note(server(), create_board(server(), alice, "Large", 1));
    insert_blocks(large, 2, 1'500'000);
    std::string bobs = insert_note(server(), create_board(server(), bob, "His"));
    insert_blocks(bobs, 2, 1'500'000);
    slow.clear();
    std::unique_ptr<Peer> holder;
    ASSERT_NO_FATAL_FAILURE(open_slow_reader(holder, ask_blocks(large, alice)));
    {
        SCOPED_TRACE("a second reader of the same identity");
        Peer second(server().port());
        expect_budget_refusal(second, ask_blocks(large, alice));
    }
    auto others =
        server().request_from("127.0.2.1", "GET", "/notes/" + bobs + "/blocks", {}, bob.auth());
    ASSERT_EQ(others.status, 200);
    EXPECT_TRUE(others.body == outline_as_read_whole(server(), bobs));
    holder.reset();
    EXPECT_EQ(status_within_10s("/notes/" + large + "/blocks", alice), 200)
        << "still refused 10 s after its slow reader went";
}

TEST_F(BlockListShare, AnOutlineLeavesOutABlockDeletedWhileItsReaderWaits) {
    Caller alice = who("outline-deleter");
    // 4,000 blocks of 4,000 bytes, 22 MB of JSON: the block deleted, near the end, is read well
    // after the slow reader has its head.
    std::string note = insert_note(server(), create_board(server(), alice, "Outline"));
    insert_blocks(note, 4000, 4000);
    auto blocks = server().db().run(storage::fetch_note_blocks, *platform::Uuid::parse(note));
    ASSERT_TRUE(blocks && blocks->size() == 4000u);
    std::unique_ptr<Peer> slow;
    std::string got;
    ASSERT_NO_FATAL_FAILURE(open_slow_reader(slow, ask_blocks(note, alice), &got));
    auto deleted =
        server().request("DELETE", "/blocks/" + (*blocks)[3900].id.to_string(), {}, alice.auth());
    ASSERT_EQ(deleted.status, 204) << deleted.body;

    // What it reads is the outline as it is now, byte for byte.
    slow->widen_receive_buffer();
    ASSERT_TRUE(slow->read_until(got, "\r\n0\r\n\r\n"));
    bool ended = false;
    const std::string body = unchunked(got, ended);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(body == outline_as_read_whole(server(), note)) << body.size() << " bytes";
    EXPECT_EQ(occurrences(body, R"("content":)"), 3999u);
}

// One identity may hold 1.1 MB of answers waiting for their readers: less than one large block.
constexpr char kSmallShareLimits[] = "answer_memory=16000000,answer_share=1100000";
using SmallShare = LimitedServer<kSmallShareLimits>;

TEST_F(SmallShare, AListWhosePageCouldNeverFitAShareIsRefusedSayingWhatToChange) {
    Caller alice = who("larger-than-a-share");
    // One block of 1.5 MB: its page alone is more than a share, however long the caller waits.
    std::string note = insert_note(server(), create_board(server(), alice, "One large"));
    insert_blocks(note, 1, 1'500'000);
    auto r = server().get("/notes/" + note + "/blocks", alice.auth());
    EXPECT_EQ(r.status, 500) << r.body.substr(0, 300);
    EXPECT_EQ(r.header("retry-after"), "");
    auto doc = nlohmann::json::parse(r.body, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << r.body.substr(0, 300);
    EXPECT_NE(doc.value("message", "").find("answer_share must be raised"), std::string::npos)
        << r.body;
    // Over MCP it is the tool's error, at once and saying the same.
    McpClient mcp{server(), alice, {}};
    mcp.open();
    const auto asked = std::chrono::steady_clock::now();
    const std::string tool = mcp.tool("kuv.list_blocks", {{"note_id", note}});
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_EQ(tool.rfind("!a page of this list is larger than answer_share", 0), 0u) << tool;
    EXPECT_NE(tool.find("answer_share must be raised"), std::string::npos) << tool;
    // A list of smaller blocks, more than a share in all, answers.
    std::string smaller = insert_note(server(), create_board(server(), alice, "Smaller", 1));
    insert_blocks(smaller, 8, 300'000);
    auto whole = server().get("/notes/" + smaller + "/blocks", alice.auth());
    ASSERT_EQ(whole.status, 200) << whole.body.substr(0, 300);
    EXPECT_TRUE(whole.body == outline_as_read_whole(server(), smaller));
}

}  // namespace
}  // namespace kuv::testing
