// The block routes through HTTP against the real binary: the outline and its positions, tree
// moves and the moves that are refused, the version window and limit, restores, the block rule
// for every kind of caller, explicit block permissions, links and backlinks, comments, and the
// block events on "/ws".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "block_fixture.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/blocks.hpp"
#include "kuv/storage/query.hpp"

using namespace kuv::testing;
using nlohmann::json;
namespace platform = kuv::platform;

namespace {

// Adds to the shared block fixture the helpers these tests repeat. Reads go through the HTTP
// routes as a given caller, while version counts and ages go straight to the database, because the
// window tests need rows of a chosen age and counts beyond what the list route returns.
class BlocksTest : public BlockServerTest {
  protected:
    // Keeps the ids in the order of the answer, so callers can check the outline by index. The
    // status check is an EXPECT because gtest's ASSERT macros work only in functions that return
    // void; after a failed status the body is still parsed.
    std::vector<std::string> listed_ids(const Caller& c, const std::string& note) {
        auto r = call(c, "GET", "/notes/" + note + "/blocks");
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> ids;
        for (const auto& b : r.json()) ids.push_back(b.at("id"));
        return ids;
    }
    json block(const Caller& c, const std::string& id) {
        auto r = call(c, "GET", "/blocks/" + id);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    // Counts the stored rows rather than the answer of the versions route, which stops at 200 and
    // would hide row 201 and later.
    std::int64_t versions_of(const std::string& id) {
        return sql_count(server(),
                         "SELECT COUNT(*) FROM block_versions WHERE block_id = '" + id + "'");
    }
    // Moves every version of the block `seconds` into the past.
    void age_versions(const std::string& id, int seconds) {
        // The new time is counted from now, not from each row's old created_at, so all versions of
        // the block end up with the same instant and a second call replaces the earlier age
        // instead of adding to it. A negative value puts them in the future: -3600 means one hour
        // ahead.
        auto then = platform::format_rfc3339(platform::now_utc() - std::chrono::seconds(seconds));
        auto r = server().db().run(kuv::storage::execute,
                                   "UPDATE block_versions SET created_at = ? WHERE block_id = ?",
                                   then, id);
        // A failure here leaves only this helper; the calling test records it and runs on.
        ASSERT_TRUE(r) << r.error().display();
    }
};

TEST_F(BlocksTest, OutlinePositionsAndOrder) {
    Caller owner = who("owner");
    std::string note = note_of(owner);
    // No position is sent, so the server picks one: 1.0 in an empty level, then one more than the
    // last sibling. Each parent has its own count, which is why the first child below starts at
    // 1.0 again.
    json first = create(owner, note);
    EXPECT_EQ(first.at("position"), 1.0);
    EXPECT_TRUE(first.at("parent_block_id").is_null());
    EXPECT_TRUE(first.at("metadata").is_null());
    EXPECT_EQ(first.at("collapsed"), false);
    EXPECT_EQ(first.at("note_id"), note);
    EXPECT_EQ(first.at("created_at"), first.at("updated_at"));
    // "Paragraph" is not refused but stored as "text", and empty content is valid and comes back
    // as an empty string.
    json second = create(owner, note, {{"block_type", "Paragraph"}, {"content_b64", ""}});
    EXPECT_EQ(second.at("position"), 2.0);
    EXPECT_EQ(second.at("block_type"), "text");
    EXPECT_EQ(second.at("content"), "");
    // A position of 0.5 puts the block ahead of the one at 1.0 without renumbering anything.
    json early = create(owner, note, {{"position", 0.5}, {"block_type", "divider"}});
    EXPECT_EQ(early.at("block_type"), "divider");
    json child = create(owner, note, {{"parent_id", first.at("id")}, {"metadata_b64", "AQI="}});
    EXPECT_EQ(child.at("position"), 1.0) << "the first child of a parent";
    EXPECT_EQ(child.at("metadata"), "AQI=");
    EXPECT_EQ(create(owner, note, {{"parent_id", first.at("id")}}).at("position"), 2.0);
    EXPECT_EQ(create(owner, note, {{"position", 0.5}}).at("position"), 0.5) << "equal positions";

    // Expected order: the two blocks at 0.5, then first at 1.0 and second at 2.0, then the two
    // children. The child at 1.0 comes after the top-level block at 2.0, so the level is compared
    // before the position. Of the two at 0.5 the one made earlier leads.
    auto ids = listed_ids(owner, note);
    ASSERT_EQ(ids.size(), 6u);
    EXPECT_EQ(ids[0], early.at("id").get<std::string>());
    EXPECT_EQ(ids[2], first.at("id").get<std::string>());
    EXPECT_EQ(ids[3], second.at("id").get<std::string>());
    EXPECT_EQ(ids[4], child.at("id").get<std::string>()) << "children after the top level";

    // Bad Base64 anywhere in the body stores nothing.
    auto with = [](const json& bad) {
        // Starts from a body that would be accepted and overwrites one key, so the refusal can
        // come only from the bad value.
        json body = {{"block_type", "text"}, {"content_b64", "AA=="}};
        body.update(bad);
        return body;
    };
    // Three ways to be invalid: padding one character short, the "-" of the URL alphabet, and a
    // newline after otherwise valid text. The last one is in the metadata, with valid content
    // beside it, so both fields are shown to be checked.
    for (json bad : {json{{"content_b64", "AA="}}, json{{"content_b64", "A-=="}},
                     json{{"metadata_b64", "AA==\n"}}}) {
        auto r = call(owner, "POST", "/notes/" + note + "/blocks", with(bad));
        EXPECT_EQ(r.body, bad_request_body("invalid base64")) << bad.dump();
    }
    EXPECT_EQ(listed_ids(owner, note).size(), 6u);

    // Deleting a parent takes its children; a second delete finds nothing.
    EXPECT_EQ(call(owner, "DELETE", "/blocks/" + first.at("id").get<std::string>()).status, 204);
    // Six blocks less the parent and its two children leaves three.
    EXPECT_EQ(listed_ids(owner, note).size(), 3u);
    expect_api_error(call(owner, "DELETE", "/blocks/" + first.at("id").get<std::string>()), 404,
                     "not_found", "not found");
    // The child answers 404 by its own id too, so it was removed and not just left out of the
    // outline.
    expect_api_error(call(owner, "GET", "/blocks/" + child.at("id").get<std::string>()), 404,
                     "not_found", "not found");
}

// A content change first stores the block's previous state as a version, unless the newest version
// is less than about a minute old. The test ages the stored rows instead of waiting, and the count
// goes 0, 1, 1, 1, 2, 2 over the accepted changes.
TEST_F(BlocksTest, PatchKeepsVersionsSixtySecondsApart) {
    Caller owner = who("owner");
    std::string note = note_of(owner);
    std::string id = create(owner, note, {{"metadata_b64", "AQ=="}}).at("id");

    // Folding alone keeps no version but is a change.
    auto folded = call(owner, "PATCH", "/blocks/" + id, {{"collapsed", true}});
    ASSERT_EQ(folded.status, 200) << folded.body;
    EXPECT_EQ(folded.json().at("collapsed"), true);
    EXPECT_EQ(folded.json().at("content"), "AA==");
    EXPECT_EQ(versions_of(id), 0);

    // Three fields change in one request and one version results. The block had no version yet, so
    // there is nothing recent to hold it back.
    auto r = call(owner, "PATCH", "/blocks/" + id,
                  {{"content_b64", "AQ=="}, {"block_type", "Heading"}, {"metadata_b64", nullptr}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().at("content"), "AQ==");
    EXPECT_EQ(r.json().at("block_type"), "text") << "a word that names no kind";
    EXPECT_EQ(r.json().at("metadata"), "AQ==") << "null metadata keeps it";
    // The version holds the content from before the PATCH, "AA==", while the block itself already
    // has "AQ==".
    auto versions = call(owner, "GET", "/blocks/" + id + "/versions").json();
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].at("content_b64"), "AA==") << "the state before the change";
    EXPECT_EQ(versions[0].at("metadata_b64"), "AQ==");

    EXPECT_EQ(call(owner, "PATCH", "/blocks/" + id, {{"content_b64", "Ag=="}}).status, 200);
    EXPECT_EQ(versions_of(id), 1) << "the newest version is younger than 60 s";
    // Just under the limit. The PATCH has to arrive within about a second, or the gap would grow
    // to 60 s and a version could be kept.
    age_versions(id, 59);
    EXPECT_EQ(call(owner, "PATCH", "/blocks/" + id, {{"content_b64", "Aw=="}}).status, 200);
    EXPECT_EQ(versions_of(id), 1) << "59 whole seconds";
    // Just over the limit, so this PATCH does keep the state before it and the count rises to 2.
    age_versions(id, 61);
    EXPECT_EQ(call(owner, "PATCH", "/blocks/" + id, {{"content_b64", "BA=="}}).status, 200);
    EXPECT_EQ(versions_of(id), 2);
    // Both versions now lie an hour ahead, which makes the age negative. That counts as younger
    // than 60 s, so the content changes but no version is added.
    age_versions(id, -3600);
    EXPECT_EQ(call(owner, "PATCH", "/blocks/" + id, {{"content_b64", "BQ=="}}).status, 200);
    EXPECT_EQ(versions_of(id), 2) << "a newest version in the future";

    // A refused body writes nothing, not even the version that its content would have kept.
    age_versions(id, 120);
    // The content is valid and only the metadata is bad, so the server has to check the whole body
    // before its first write.
    auto refused = call(owner, "PATCH", "/blocks/" + id,
                        {{"content_b64", "Bg=="}, {"metadata_b64", "not base64"}});
    EXPECT_EQ(refused.body, bad_request_body("invalid base64"));
    EXPECT_EQ(versions_of(id), 2);
    // Still the content of the last accepted PATCH, not the "Bg==" of the refused one.
    EXPECT_EQ(block(owner, id).at("content"), "BQ==");
}

TEST_F(BlocksTest, VersionListLimitAndRestore) {
    Caller owner = who("owner");
    std::string note = note_of(owner);
    std::string id = create(owner, note, {{"metadata_b64", "AQ=="}}).at("id");
    std::string other = create(owner, note).at("id");
    EXPECT_EQ(call(owner, "GET", "/blocks/" + id + "/versions").body, "[]");

    // 201 versions, the oldest without metadata.
    auto base = platform::now_utc() - std::chrono::hours(10);
    std::string oldest;
    // The rows are one second apart and start ten hours ago, so row 0 is the oldest and row 200
    // the newest. They are inserted directly because the route would keep at most one version a
    // minute.
    for (int i = 0; i < 201; ++i) {
        std::string vid = platform::Uuid::new_v4().to_string();
        if (i == 0) oldest = vid;
        auto r = server().db().run(
            kuv::storage::execute,
            "INSERT INTO block_versions (id, block_id, block_type, content, metadata, created_at) "
            "VALUES (?, ?, 'code', x'0909', CASE WHEN ? = 0 THEN NULL ELSE x'01' END, ?)",
            vid, id, i, platform::format_rfc3339(base + std::chrono::seconds(i)));
        ASSERT_TRUE(r) << r.error().display();
    }
    auto list = call(owner, "GET", "/blocks/" + id + "/versions").json();
    // 201 rows exist and 200 are returned, newest first, so row 0 is the one that drops out.
    ASSERT_EQ(list.size(), 200u);
    // The times are compared as text, which works because RFC 3339 strings written in one format
    // sort in time order.
    EXPECT_GT(list.front().at("created_at").get<std::string>(),
              list.back().at("created_at").get<std::string>());
    for (const auto& v : list) EXPECT_NE(v.at("id"), oldest) << "the oldest is not listed";

    // The version is named by its id, so one that is too old to be listed can still be restored.
    auto r = call(owner, "POST", "/blocks/" + id + "/versions/" + oldest + "/restore");
    EXPECT_EQ(r.status, 204) << r.body;
    json restored = block(owner, id);
    EXPECT_EQ(restored.at("block_type"), "code");
    // Base64 of the two bytes 09 09 inserted above.
    EXPECT_EQ(restored.at("content"), "CQk=");
    EXPECT_TRUE(restored.at("metadata").is_null()) << "the version's missing metadata";
    // A restore keeps the state it replaces as a version of its own, here the content and metadata
    // the block was created with, so a restore can be undone by another one.
    auto after = call(owner, "GET", "/blocks/" + id + "/versions").json();
    EXPECT_EQ(after.front().at("content_b64"), "AA==") << "the state before the restore, newest";
    EXPECT_EQ(after.front().at("metadata_b64"), "AQ==");
    EXPECT_EQ(call(owner, "PATCH", "/blocks/" + id, {{"content_b64", "Bw=="}}).status, 200);
    // 201 inserted rows plus the restore's snapshot make 202. The PATCH just before adds none, so
    // a restore also starts the 60 s window.
    EXPECT_EQ(versions_of(id), 202) << "the restore's snapshot is younger than 60 s";

    // The version exists but belongs to another block, which gives 400; an id that names no
    // version gives 404 in the next check.
    expect_api_error(call(owner, "POST", "/blocks/" + other + "/versions/" + oldest + "/restore"),
                     400, "bad_request", "bad request: version does not belong to this block");
    expect_api_error(
        call(owner, "POST",
             "/blocks/" + id + "/versions/" + platform::Uuid::new_v4().to_string() + "/restore"),
        404, "not_found", "not found");
    EXPECT_EQ(block(owner, other).at("content"), "AA==");

    // When the snapshot cannot be stored the restore fails and the block keeps its state.
    ASSERT_TRUE(server().db().run(kuv::storage::execute,
                                  "CREATE TRIGGER refuse_versions BEFORE INSERT ON "
                                  "block_versions BEGIN SELECT RAISE(ABORT, 'full'); END"));
    // The trigger aborts each insert into block_versions, so the snapshot fails while the rest of
    // the restore could still succeed.
    auto failed = call(owner, "POST", "/blocks/" + id + "/versions/" + oldest + "/restore");
    // Dropped before the checks, so the database is back to normal whatever they find.
    ASSERT_TRUE(server().db().run(kuv::storage::execute, "DROP TRIGGER refuse_versions"));
    EXPECT_EQ(failed.status, 500) << failed.body;
    // The version holds "CQk=", so "Bw==" shows that the snapshot and the block's change succeed
    // or fail together.
    EXPECT_EQ(block(owner, id).at("content"), "Bw==");
    EXPECT_EQ(versions_of(id), 202);
}

// Tree moves, with the positions they compute and the moves that are refused. The steps build on
// each other: the place of b after one step is the starting point of the next, so inserting or
// reordering moves changes the numbers expected further down.
TEST_F(BlocksTest, IndentOutdentAndMove) {
    Caller owner = who("owner");
    std::string note = note_of(owner);
    std::string a = create(owner, note).at("id");  // 1.0
    std::string b = create(owner, note).at("id");  // 2.0
    // Shares position 2.0 with b on purpose. When b is indented, c is not before it, so the
    // sibling it goes under has to be a.
    std::string c = create(owner, note, {{"position", 2.0}}).at("id");
    // Children of a with a gap, so that "last position plus one" and "number of children plus one"
    // give different results: 8.5 against 4.
    for (double p : {1.0, 2.0, 7.5}) create(owner, note, {{"parent_id", a}, {"position", p}});

    // The block a is the first of its level, so there is nothing to go under.
    expect_api_error(call(owner, "POST", "/blocks/" + a + "/indent"), 400, "bad_request",
                     "bad request: no preceding sibling to indent under");
    {
        // A separate note, so these two blocks at 1.0 do not disturb the positions used in the
        // rest of the test.
        std::string level = note_of(owner);
        create(owner, level, {{"position", 1.0}});
        // A preceding sibling needs a strictly smaller position. This block was made second and
        // lists after the first, but with both at 1.0 neither precedes the other.
        std::string same = create(owner, level, {{"position", 1.0}}).at("id");
        expect_api_error(call(owner, "POST", "/blocks/" + same + "/indent"), 400, "bad_request",
                         "bad request: no preceding sibling to indent under");  // same position
    }
    // The new parent is a, whose last child is at 7.5, so b is appended at 7.5 + 1 = 8.5.
    EXPECT_EQ(call(owner, "POST", "/blocks/" + b + "/indent").status, 204);
    json moved = block(owner, b);
    EXPECT_EQ(moved.at("parent_block_id"), a);
    EXPECT_EQ(moved.at("position"), 8.5);
    EXPECT_NE(moved.at("updated_at"), moved.at("created_at"));

    // The parent a is at 1.0, so b lands at 1.5, between a and c at 2.0, right behind the block it
    // came out of.
    EXPECT_EQ(call(owner, "POST", "/blocks/" + b + "/outdent").status, 204);
    EXPECT_TRUE(block(owner, b).at("parent_block_id").is_null());
    EXPECT_EQ(block(owner, b).at("position"), 1.5) << "the former parent's position + 0.5";
    expect_api_error(call(owner, "POST", "/blocks/" + b + "/outdent"), 400, "bad_request",
                     "bad request: block is already at root");

    // A move carries the children along and stores the position as sent.
    std::string grandchild = create(owner, note, {{"parent_id", b}}).at("id");
    // Neither the sign nor the fraction of the position is adjusted, and the child of b still
    // names b as its parent because only the moved block's own row needs to change.
    EXPECT_EQ(call(owner, "POST", "/blocks/" + b + "/move",
                   {{"new_parent_id", c}, {"new_position", -2.25}})
                  .status,
              204);
    EXPECT_EQ(block(owner, b).at("position"), -2.25);
    EXPECT_EQ(block(owner, grandchild).at("parent_block_id"), b);
    // Leaving out new_parent_id means the top level, not "keep the parent". The whole number 9 is
    // accepted as a position too and reads back as 9.0 below.
    EXPECT_EQ(call(owner, "POST", "/blocks/" + b + "/move", {{"new_position", 9}}).status, 204);
    EXPECT_TRUE(block(owner, b).at("parent_block_id").is_null());

    // No move can make a loop or carry a block into another note.
    std::string elsewhere = create(owner, note_of(owner)).at("id");
    const std::string loop = "bad request: block cannot be moved under itself or its descendants";
    expect_api_error(
        call(owner, "POST", "/blocks/" + b + "/move", {{"new_parent_id", b}, {"new_position", 1}}),
        400, "bad_request", loop);
    // The child already has b as its parent, so putting b under it would close a ring of the two,
    // cut off from the top level. The check has to follow the ancestors, not just compare the two
    // ids.
    expect_api_error(call(owner, "POST", "/blocks/" + b + "/move",
                          {{"new_parent_id", grandchild}, {"new_position", 1}}),
                     400, "bad_request", loop);
    expect_api_error(call(owner, "POST", "/blocks/" + b + "/move",
                          {{"new_parent_id", elsewhere}, {"new_position", 1}}),
                     400, "bad_request", "bad request: parent block is in another note");
    // Creating applies the same rule as moving: a parent must be in the note that gets the new
    // block.
    expect_api_error(call(owner, "POST", "/notes/" + note + "/blocks",
                          {{"block_type", "text"}, {"content_b64", ""}, {"parent_id", elsewhere}}),
                     400, "bad_request", "bad request: parent block is in another note");
    // The refused moves left b where the last accepted one put it, at the top level at 9.0.
    EXPECT_TRUE(block(owner, b).at("parent_block_id").is_null());
    EXPECT_EQ(block(owner, b).at("position"), 9.0);

    // A parent that names no block, never made or gone with its subtree, is not found.
    std::string doomed = create(owner, note, {{"parent_id", c}}).at("id");
    // Removes doomed as a child of c. The block b was under c for a while but has moved back to
    // the top level, so it survives and can be used below.
    ASSERT_EQ(call(owner, "DELETE", "/blocks/" + c).status, 204);
    // Two kinds of missing parent, an id that was never used and one whose block is gone, get the
    // same 404 from both routes.
    for (const std::string& nowhere : {platform::Uuid::new_v4().to_string(), doomed}) {
        SCOPED_TRACE(nowhere);
        expect_api_error(call(owner, "POST", "/blocks/" + b + "/move",
                              {{"new_parent_id", nowhere}, {"new_position", 1}}),
                         404, "not_found", "not found");
        expect_api_error(
            call(owner, "POST", "/notes/" + note + "/blocks",
                 {{"block_type", "text"}, {"content_b64", ""}, {"parent_id", nowhere}}),
            404, "not_found", "not found");
    }
    EXPECT_TRUE(block(owner, b).at("parent_block_id").is_null());
}

// Creates under a parent racing its deletion: each is made before the deletion (and goes with
// it) or finds no parent (404); none is a 500.
TEST_F(BlocksTest, CreatesRacingTheDeletionOfTheirParentAreMadeOrNotFound) {
    Caller owner = who("owner");
    const std::string note = note_of(owner);
    // Three rounds of four threads with eight requests each give 96 creates in total.
    constexpr int kTrials = 3, kWriters = 4, kEach = 8;
    std::map<int, int> statuses;
    std::mutex mu;
    for (int trial = 0; trial < kTrials; ++trial) {
        const std::string parent = create(owner, note).at("id");
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) {
                    auto r =
                        call(owner, "POST", "/notes/" + note + "/blocks",
                             {{"block_type", "text"}, {"content_b64", ""}, {"parent_id", parent}});
                    // The lock covers only the shared count. Holding it around the request would
                    // make the writers take turns and remove much of the race.
                    std::lock_guard lk(mu);
                    ++statuses[r.status];
                }
            });
        // Sent while the writers may still be running, so it can fall before, between or after
        // their creates.
        EXPECT_EQ(call(owner, "DELETE", "/blocks/" + parent).status, 204);
        // The join has to come before the listing, or a create that finishes late could be missed.
        // It also has to come before the end of the round, because the threads hold references to
        // the parent id and the other locals.
        for (auto& t : writers) t.join();
        // Whatever was made under it went with it.
        EXPECT_EQ(listed_ids(owner, note).size(), 0u);
    }
    // Any status other than 201 or 404 makes the sum fall short of 96. How the two divide depends
    // on timing, so it is not checked.
    EXPECT_EQ(statuses[201] + statuses[404], kTrials * kWriters * kEach)
        << "201: " << statuses[201] << ", 404: " << statuses[404] << ", 500: " << statuses[500];
}

// The block rule for every kind of caller: note permission x explicit rows -> level, checked
// through reading, listing, changing and deleting the block.
TEST_F(BlocksTest, BlockRuleTable) {
    Caller owner = who("owner");
    // The caller named other makes no requests here; it only holds the rows that belong to someone
    // else. The member has no share on the note and reads it through the board.
    Caller reader = who("reader"), writer = who("writer"), deleter = who("deleter"),
           member = who("member"), stranger = who("stranger"), other = who("other");
    std::string board = create_board(server(), owner, "Ruled");
    std::string note = insert_note(server(), board);
    share_note(server(), note, owner, reader, "read");
    share_note(server(), note, owner, writer, "write");
    share_note(server(), note, owner, deleter, "delete");
    share_board(server(), board, owner, member);

    struct Case {
        const char* what;
        const Caller* caller;
        const char* own_row;  // the caller's explicit row, if any
        bool row_for_other;   // a row for another identity
        const char* level;    // "none", "read", "write", "delete"
    };
    // The rule behind the table: delete on the note always wins. Otherwise, if the block has any
    // explicit row, the caller's own row decides alone and having none means no access. Without
    // rows the note permission applies. So a write share drops to read under a read row, and a
    // stranger with a read row may read.
    const std::vector<Case> cases = {
        {"owner, no rows", &owner, nullptr, false, "delete"},
        {"owner keeps delete over a read row", &owner, "read", false, "delete"},
        {"delete share over others' rows", &deleter, nullptr, true, "delete"},
        {"write share, no rows", &writer, nullptr, false, "write"},
        {"read share, no rows", &reader, nullptr, false, "read"},
        {"board member, no rows", &member, nullptr, false, "read"},
        {"stranger, no rows", &stranger, nullptr, false, "none"},
        {"write share shut out by others' rows", &writer, nullptr, true, "none"},
        {"write share lowered by a read row", &writer, "read", true, "read"},
        {"read share lifted by a write row", &reader, "write", false, "write"},
        {"read share lifted by a delete row", &reader, "delete", false, "delete"},
        {"stranger let in by a read row", &stranger, "read", false, "read"},
    };
    const std::vector<std::string> levels = {"none", "read", "write", "delete"};
    // Turns a level into its index, none 0 to delete 3, so each check below is one comparison. The
    // word must be one of the four: another would give 4 and pass for more than delete.
    auto rank = [&](const std::string& w) {
        return std::find(levels.begin(), levels.end(), w) - levels.begin();
    };
    // Each case gets its own block, so rows from one case cannot affect the next and a successful
    // delete costs nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string id = create(owner, note).at("id");
        if (c.own_row)
            ASSERT_EQ(call(owner, "PUT", "/blocks/" + id + "/permissions",
                           {{"identity_id", c.caller->identity_id}, {"permission", c.own_row}})
                          .status,
                      204);
        if (c.row_for_other)
            ASSERT_EQ(call(owner, "PUT", "/blocks/" + id + "/permissions",
                           {{"identity_id", other.identity_id}, {"permission", "write"}})
                          .status,
                      204);
        const auto held = rank(c.level);
        auto get = call(*c.caller, "GET", "/blocks/" + id);
        if (held >= 1)
            EXPECT_EQ(get.status, 200) << get.body;
        else
            EXPECT_EQ(get.body, forbidden_body("no read permission on block"));

        // The outline needs read on the note first, then leaves out blocks the caller may not
        // read. The stranger is therefore refused here even in the case where a row opens the
        // single block, while a writer shut out of a block gets a list without it and no error.
        auto list = call(*c.caller, "GET", "/notes/" + note + "/blocks");
        if (c.caller == &stranger) {
            EXPECT_EQ(list.body, forbidden_body("no read permission on note"));
        } else {
            bool seen = list.body.find(id) != std::string::npos;
            EXPECT_EQ(seen, held >= 1) << list.body;
        }

        auto patch = call(*c.caller, "PATCH", "/blocks/" + id, {{"collapsed", true}});
        if (held >= 2)
            EXPECT_EQ(patch.status, 200) << patch.body;
        else
            EXPECT_EQ(patch.body, forbidden_body("no write permission on block"));

        // Comes last because a success removes the block the other checks need.
        auto del = call(*c.caller, "DELETE", "/blocks/" + id);
        if (held >= 3)
            EXPECT_EQ(del.status, 204) << del.body;
        else
            EXPECT_EQ(del.body, forbidden_body("no delete permission on block"));
    }

    // Creating needs write on the note itself, whatever the rows say.
    EXPECT_EQ(call(writer, "POST", "/notes/" + note + "/blocks",
                   {{"block_type", "text"}, {"content_b64", ""}})
                  .status,
              201);
    EXPECT_EQ(call(reader, "POST", "/notes/" + note + "/blocks",
                   {{"block_type", "text"}, {"content_b64", ""}})
                  .body,
              forbidden_body("no write permission on note"));
}

// Managing a block's rows depends on the caller's right on the note, not on the block. The owner
// and a delete share may do it; a write share may not, even with a delete row on the block.
TEST_F(BlocksTest, ExplicitPermissionRoutes) {
    Caller owner = who("owner"), writer = who("writer"), deleter = who("deleter");
    std::string note = note_of(owner);
    share_note(server(), note, owner, writer, "write");
    share_note(server(), note, owner, deleter, "delete");
    std::string id = create(owner, note).at("id");
    const std::string perms = "/blocks/" + id + "/permissions";
    EXPECT_EQ(call(owner, "GET", perms).body, "[]");

    ASSERT_EQ(
        call(owner, "PUT", perms, {{"identity_id", writer.identity_id}, {"permission", "delete"}})
            .status,
        204);
    // A delete row on the block does not let a write share manage the rows.
    const std::string only_owner =
        forbidden_body("only the note owner can manage block permissions");
    EXPECT_EQ(call(writer, "GET", perms).body, only_owner);
    // Both the caller and the word "Write" are wrong, and the answer names the caller, so the
    // right is checked before the body's permission word.
    EXPECT_EQ(
        call(writer, "PUT", perms, {{"identity_id", writer.identity_id}, {"permission", "Write"}})
            .body,
        only_owner);
    EXPECT_EQ(call(writer, "DELETE", perms + "/" + writer.identity_id).body, only_owner);
    // The caller here may manage rows, so the refusal is about the word. It has to match exactly:
    // a capital letter is enough to fail, and "none" is no way to remove a row.
    for (const char* word : {"Write", "owner", "", "none"})
        EXPECT_EQ(
            call(deleter, "PUT", perms, {{"identity_id", owner.identity_id}, {"permission", word}})
                .body,
            bad_request_body("permission must be read | write | delete"))
            << word;

    auto first = call(owner, "GET", perms).json();
    ASSERT_EQ(first.size(), 1u);
    // The time is copied from the answer since it cannot be known beforehand. Comparing whole
    // objects also shows that the row has no other keys.
    EXPECT_EQ(first[0], (json{{"identity_id", writer.identity_id},
                              {"permission", "delete"},
                              {"created_at", first[0].at("created_at")}}));
    // A fresh id that belongs to no identity. The PUT still succeeds, so rows are not checked
    // against existing identities.
    std::string nobody = platform::Uuid::new_v4().to_string();
    ASSERT_EQ(call(deleter, "PUT", perms, {{"identity_id", nobody}, {"permission", "read"}}).status,
              204);
    ASSERT_EQ(
        call(owner, "PUT", perms, {{"identity_id", writer.identity_id}, {"permission", "read"}})
            .status,
        204);
    // The second PUT for the writer changed its row instead of adding one: there are two rows, and
    // the writer's keeps its created_at and its place ahead of the newer one.
    auto second = call(owner, "GET", perms).json();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].at("permission"), "read") << "re-worded in place";
    EXPECT_EQ(second[0].at("created_at"), first[0].at("created_at"));
    EXPECT_EQ(second[1].at("identity_id"), nobody);

    EXPECT_EQ(call(owner, "DELETE", perms + "/" + owner.identity_id).status, 204) << "no such row";
    // With its own row gone, the writer falls back to "no row" while the row for nobody remains,
    // so the write share on the note does not count.
    EXPECT_EQ(call(owner, "DELETE", perms + "/" + writer.identity_id).status, 204);
    EXPECT_EQ(call(writer, "GET", "/blocks/" + id).body,
              forbidden_body("no read permission on block"))
        << "a row for another identity still closes the block";
    EXPECT_EQ(call(owner, "DELETE", perms + "/" + nobody).status, 204);
    // An empty body is a valid PATCH that changes nothing, which makes it a plain test for write
    // permission.
    EXPECT_EQ(call(writer, "PATCH", "/blocks/" + id, json::object()).status, 200)
        << "open again once the last row is gone";
    // The id is well formed but names no block, and that gives 404 rather than an empty list.
    expect_api_error(call(owner, "GET", "/blocks/" + nobody + "/permissions"), 404, "not_found",
                     "not found");
}

// A note's blocks beyond the whole-answer budget are streamed as the client takes them, with the
// bytes of the whole answer: each block exactly as it reads alone, in outline order.
TEST_F(BlocksTest, ALongOutlineIsStreamedWithTheSameBytes) {
    Caller owner = who("owner");
    std::string note = note_of(owner);
    // 900 blocks of about 1,600 bytes each as records.
    auto written =
        server().db().run([&](kuv::storage::Connection& c) -> kuv::storage::Result<void> {
            // One transaction for all 900 inserts, taken as immediate so that SQLite gets the
            // write lock at the start and not at the first insert.
            auto tx = kuv::storage::Transaction::begin(c, /*immediate=*/true);
            if (!tx) return std::unexpected(tx.error());
            for (int i = 0; i < 900; ++i) {
                kuv::storage::Block b;
                b.id = platform::Uuid::new_v4();
                b.note_id = *platform::Uuid::parse(note);
                // Positions run from 900 down to 1, so outline order is the reverse of the order
                // of insertion.
                b.position = 900 - i;
                // 1,100 bytes become 1,468 characters of Base64, and 900 such records come to more
                // than a megabyte. The fill byte wraps after 255, so block 256 is filled with 0
                // again.
                b.content = kuv::storage::Bytes(1100, static_cast<std::uint8_t>(i));
                b.created_at = b.updated_at = platform::now_utc();
                if (auto r = kuv::storage::insert_block(c, b); !r) return r;
            }
            return tx->commit();
        });
    ASSERT_TRUE(written) << written.error().display();
    auto r = call(owner, "GET", "/notes/" + note + "/blocks");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    // Chunked encoding is the outward sign that the answer was streamed, since the full length is
    // not announced up front.
    EXPECT_EQ(r.header("transfer-encoding"), "chunked");
    std::string want = "[";
    for (const auto& b : r.json()) {
        // A size above 1 means that something follows the opening bracket, so the comma goes
        // between records and not before the first.
        if (want.size() > 1) want += ",";
        // Reads each block through its own route and joins the raw bodies, so any difference in
        // key order, number format or spacing between the two routes shows up.
        want += call(owner, "GET", "/blocks/" + b.at("id").get<std::string>()).body;
    }
    want += "]";
    EXPECT_EQ(r.json().size(), 900u);
    EXPECT_EQ(r.body, want);
}

TEST_F(BlocksTest, LinksAndBacklinks) {
    Caller owner = who("owner"), outsider = who("outsider");
    std::string note = note_of(owner);
    std::string target = create(owner, note).at("id");
    std::string source = create(owner, note).at("id");
    std::string hidden_note = note_of(outsider);
    std::string hidden = create(outsider, hidden_note).at("id");

    auto put = [&](const Caller& c, const std::string& id, json links) {
        return call(c, "PUT", "/blocks/" + id + "/links", {{"links", links}});
    };
    // Four forms of link: a plain block reference, a note link with an empty kind, a target kind
    // with a capital letter, and a tag written as an array instead of an object. The server
    // accepts them all, and the checks below show how the second and third are read.
    ASSERT_EQ(
        put(owner, source,
            json::array(
                {{{"target_kind", "block"}, {"target_id", target}, {"link_kind", "block_ref"}},
                 {{"target_kind", "note"}, {"target_id", note}, {"link_kind", ""}},
                 {{"target_kind", "Block"}, {"target_id", note}, {"link_kind", "block_embed"}},
                 json::array({"tag", "Work", "tag"})}))
            .status,
        204);
    // The outsider cannot read the target but may still link to it, since the right that counts
    // here is write on the source block.
    ASSERT_EQ(
        put(outsider, hidden,
            json::array(
                {{{"target_kind", "block"}, {"target_id", target}, {"link_kind", "block_ref"}}}))
            .status,
        204);
    // The links of one PUT share a single timestamp, however many there are.
    EXPECT_EQ(sql_count(server(),
                        "SELECT COUNT(DISTINCT created_at) FROM block_links WHERE "
                        "source_block_id = '" +
                            source + "'"),
              1);

    auto block_links = call(owner, "GET", "/blocks/" + target + "/backlinks");
    EXPECT_EQ(
        block_links.json(),
        json::array(
            {{{"source_block_id", source}, {"source_note_id", note}, {"link_kind", "block_ref"}}}))
        << "the outsider's block lies in a note the owner cannot read";
    auto note_links = call(owner, "GET", "/notes/" + note + "/backlinks").json();
    ASSERT_EQ(note_links.size(), 2u) << "\"Block\" reads as note";
    // A set, because the order of the two links is not part of what is tested. The empty link kind
    // from above comes back as "page_ref".
    std::set<std::string> kinds = {note_links[0].at("link_kind"), note_links[1].at("link_kind")};
    EXPECT_EQ(kinds, (std::set<std::string>{"page_ref", "block_embed"}));
    // An unknown note gives an empty list here, not a 404.
    EXPECT_EQ(
        call(owner, "GET", "/notes/" + platform::Uuid::new_v4().to_string() + "/backlinks").body,
        "[]");
    EXPECT_EQ(call(outsider, "GET", "/blocks/" + target + "/backlinks").body,
              forbidden_body("no read permission on block"));
    EXPECT_EQ(put(outsider, target, json::array()).body,
              forbidden_body("no write permission on block"));

    // A repeated link fails the whole replacement and keeps the old links.
    json twice = {{"target_kind", "note"}, {"target_id", "x"}, {"link_kind", "nonsense"}};
    json twice_too = {{"target_kind", "note"}, {"target_id", "x"}, {"link_kind", "page_ref"}};
    EXPECT_EQ(put(owner, source, json::array({twice, twice_too})).status, 500);
    // The earlier link from source is still there, so removing the old links and storing the new
    // ones happen together or not at all.
    EXPECT_EQ(call(owner, "GET", "/blocks/" + target + "/backlinks").json().size(), 1u);
    // An empty list is the way to remove a block's links.
    EXPECT_EQ(put(owner, source, json::array()).status, 204);
    EXPECT_EQ(call(owner, "GET", "/blocks/" + target + "/backlinks").body, "[]");
}

TEST_F(BlocksTest, CommentsAndTheirRights) {
    Caller owner = who("owner"), reader = who("reader"), writer = who("writer");
    std::string note = note_of(owner);
    share_note(server(), note, owner, reader, "read");
    share_note(server(), note, owner, writer, "write");
    std::string id = create(owner, note).at("id");
    std::string sibling = create(owner, note).at("id");
    const std::string comments = "/blocks/" + id + "/comments";
    EXPECT_EQ(call(reader, "GET", comments).body, "[]");
    EXPECT_EQ(call(reader, "POST", comments, {{"content_b64", "AA=="}}).body,
              forbidden_body("no write permission on block"));
    EXPECT_EQ(call(writer, "POST", comments, {{"content_b64", "*"}}).body,
              bad_request_body("invalid base64"));

    // Empty content makes a valid comment; only text that is not Base64 is refused.
    auto made = call(writer, "POST", comments, {{"content_b64", ""}});
    ASSERT_EQ(made.status, 201) << made.body;
    json c1 = made.json();
    // The request carries no author, so the server takes it from the caller.
    EXPECT_EQ(c1.at("author_id"), writer.identity_id);
    EXPECT_EQ(c1.at("content_b64"), "");
    EXPECT_EQ(c1.at("created_at"), c1.at("updated_at"));
    json c2 = call(owner, "POST", comments, {{"content_b64", "AQ=="}}).json();
    // Comments on a second block, so the list below would hold four entries if it were not limited
    // to its own block.
    for (int i = 0; i < 2; ++i)
        call(owner, "POST", "/blocks/" + sibling + "/comments", {{"content_b64", "AQ=="}});
    auto list = call(reader, "GET", comments).json();
    ASSERT_EQ(list.size(), 2u);
    // The oldest comment comes first.
    EXPECT_EQ(list[0].at("id"), c1.at("id"));

    auto counts = call(reader, "GET", "/notes/" + note + "/comment-counts").json();
    EXPECT_EQ(counts, (json{{id, 2}, {sibling, 2}}));
    EXPECT_EQ(call(who("stranger"), "GET", "/notes/" + note + "/comment-counts").body,
              forbidden_body("no read on this note"));

    const std::string c2_path = comments + "/" + c2.at("id").get<std::string>();
    // A write share is enough to add comments but not to remove someone else's.
    EXPECT_EQ(call(writer, "DELETE", c2_path).body,
              forbidden_body("only the author or someone with delete on the note can remove this"));
    // The comment exists but hangs on the other block, which gives 400. An id that names no
    // comment gives 404, the same split as for versions.
    expect_api_error(
        call(owner, "DELETE", "/blocks/" + sibling + "/comments/" + c2.at("id").get<std::string>()),
        400, "bad_request", "bad request: comment does not belong to this block");
    expect_api_error(call(owner, "DELETE", comments + "/" + platform::Uuid::new_v4().to_string()),
                     404, "not_found", "not found");
    EXPECT_EQ(call(owner, "DELETE", c2_path).status, 204);
    // The author may remove a comment after losing every right on the note.
    ASSERT_TRUE(server().db().run(kuv::storage::execute,
                                  "DELETE FROM note_shares WHERE shared_with_id = ?",
                                  writer.identity_id));
    // The share row was deleted directly in the database, so only authorship is left to allow
    // this.
    EXPECT_EQ(call(writer, "DELETE", comments + "/" + c1.at("id").get<std::string>()).status, 204);

    EXPECT_EQ(call(owner, "DELETE", "/blocks/" + sibling).status, 204);
    // The sibling's two comments went with it, and both comments on the first block were removed.
    // A block without comments is left out instead of being listed with 0, so the object is empty.
    EXPECT_EQ(call(owner, "GET", "/notes/" + note + "/comment-counts").body, "{}");
}

TEST_F(BlocksTest, BlockEventsReachTheNotesReaders) {
    Caller owner = who("owner");
    std::string note = note_of(owner);
    // Opened before the first change so that no event is missed. The socket belongs to the caller
    // who makes the changes, so a caller's own changes are sent back too.
    auto ws = server().websocket("/ws?token=" + server().device_token(owner));
    ASSERT_EQ(ws.handshake_status(), 101);
    std::string a = create(owner, note).at("id");
    std::string b = create(owner, note).at("id");
    ASSERT_EQ(call(owner, "PATCH", "/blocks/" + b, {{"content_b64", "AQ=="}}).status, 200);
    // The block b at 2.0 goes under a at 1.0. The deletion that follows therefore takes b along,
    // and the next event after the move names a.
    ASSERT_EQ(call(owner, "POST", "/blocks/" + b + "/indent").status, 204);
    ASSERT_EQ(call(owner, "DELETE", "/blocks/" + a).status, 204);
    const std::vector<std::pair<std::string, std::string>> want = {{"block_created", a},
                                                                   {"block_created", b},
                                                                   {"block_updated", b},
                                                                   {"block_moved", b},
                                                                   {"block_deleted", a}};
    for (const auto& [event, id] : want) {
        // Waits up to five seconds for each event. They are read in the order of the changes, so
        // an extra or swapped event fails the comparison.
        auto text = ws.read_text(std::chrono::seconds(5));
        ASSERT_TRUE(text) << "no " << event;
        // Compared as raw text, not as parsed JSON, which also fixes the order of the keys and the
        // absence of spaces.
        EXPECT_EQ(*text, R"({"event":")" + event + R"(","note_id":")" + note + R"(","block_id":")" +
                             id + R"("})");
    }
}

}  // namespace
