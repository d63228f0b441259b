// Tags, embeddings and related-block suggestions through HTTP against the real binary. The
// embedding tests run the server with a stand-in vector tool (RUVECTOR_BIN) that records its
// arguments and answers what each test leaves for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "block_fixture.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/uuid.hpp"

using namespace kuv::testing;
using nlohmann::json;
namespace fs = std::filesystem;
namespace platform = kuv::platform;

namespace {

// Sends tag, embedding and suggestion requests over HTTP and checks both the answers and the rows
// they leave in the database. EmbeddingsTest starts its own server and talks to the vector tool
// through files in one directory: a test writes the tool's next output, error text and exit
// status, makes a request, then reads back the recorded calls. Answers have to be in place before
// the request that needs them, and they stay in force until replaced or until the next test's
// SetUp empties the directory. The other two fixtures run without that tool. Block contents are a
// repeated byte of a chosen length, so size thresholds and snippets can be predicted.
std::string b64_of_length(std::size_t n) {
    return platform::base64_encode(std::vector<std::uint8_t>(n, 7));
}

class TagsTest : public BlockServerTest {};

TEST_F(TagsTest, TagsInByteOrderWithTheirColours) {
    Caller me = who("tagger");
    EXPECT_EQ(call(me, "GET", "/tags").body, "[]");
    EXPECT_EQ(call(me, "PUT", "/tags/work", {{"color", "#f00"}}).status, 204);
    // Kept to show further down that changing the colour updates the row and does not replace it
    // with a new one.
    auto created = sql_text(server(),
                            "SELECT created_at FROM tags WHERE name = 'work' AND "
                            "identity_id = '" +
                                me.identity_id + "'");
    EXPECT_EQ(call(me, "PUT", "/tags/work", {{"color", "#0f0"}}).status, 204);
    // Names differ by case, so this makes a second tag beside work. A missing colour and an
    // explicit null are both stored as null.
    EXPECT_EQ(call(me, "PUT", "/tags/Work", json::object()).status, 204);
    EXPECT_EQ(call(me, "PUT", "/tags/my%20tag", {{"color", nullptr}}).status, 204);
    // Byte order puts capitals before small letters: W is 0x57, m is 0x6D and w is 0x77.
    EXPECT_EQ(call(me, "GET", "/tags").json(),
              json::parse(R"([{"name":"Work","color":null},{"name":"my tag","color":null},)"
                          R"({"name":"work","color":"#0f0"}])"));
    EXPECT_EQ(sql_text(server(),
                       "SELECT created_at FROM tags WHERE name = 'work' AND "
                       "identity_id = '" +
                           me.identity_id + "'"),
              created);
    // Leaving the colour out is not the same as leaving it alone: the stored #0f0 is removed.
    EXPECT_EQ(call(me, "PUT", "/tags/work", json::object()).status, 204);
    EXPECT_EQ(call(me, "GET", "/tags").json()[2].at("color"), nullptr) << "cleared";
    EXPECT_EQ(call(who("other"), "GET", "/tags").body, "[]");
}

TEST_F(TagsTest, TagBlocksThatTheCallerMayRead) {
    Caller me = who("me"), friendly = who("friend"), stranger = who("stranger");
    std::string mine = create(me, note_of(me)).at("id");
    std::string friend_note = note_of(friendly);
    std::string shared = create(friendly, friend_note).at("id");
    share_note(server(), friend_note, friendly, me, "read");
    std::string hidden = create(stranger, note_of(stranger)).at("id");
    const json tag = {{"target_kind", "tag"}, {"target_id", "plans 2"}, {"link_kind", "tag"}};
    // Same tag, different link kind. The block then holds two links to one tag, which would list
    // it twice if the result were not reduced to distinct blocks.
    const json tag_again = {
        {"target_kind", "tag"}, {"target_id", "plans 2"}, {"link_kind", "page_ref"}};
    ASSERT_EQ(call(me, "PUT", "/blocks/" + mine + "/links", {{"links", {tag, tag_again}}}).status,
              204);
    ASSERT_EQ(call(friendly, "PUT", "/blocks/" + shared + "/links", {{"links", {tag}}}).status,
              204);
    ASSERT_EQ(call(stranger, "PUT", "/blocks/" + hidden + "/links", {{"links", {tag}}}).status,
              204);

    // Both sides are sorted because the ids are generated and the test does not fix an order. A
    // vector keeps duplicates, so a block listed twice would still fail.
    auto ids = call(me, "GET", "/tags/plans%202/blocks").json().get<std::vector<std::string>>();
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> want = {mine, shared};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ids, want) << "once each, others' readable blocks included, unreadable left out";
    EXPECT_EQ(call(me, "GET", "/tags/unused/blocks").body, "[]");
}

// A server whose vector backend is the stand-in tool.
class EmbeddingsTest : public SharedServerTest {
  protected:
    // The directory has to exist before the server starts, as its path is handed over in the
    // environment. The random name keeps parallel runs apart.
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::temp_directory_path() /
                            ("kuv-fake-ruvector-" + platform::Uuid::new_v4().to_string()));
        fs::create_directories(*dir_);
        server_ = new LiveServer({}, {}, std::nullopt,
                                 {std::string("RUVECTOR_BIN=") + FAKE_RUVECTOR_BIN,
                                  "FAKE_RUVECTOR_DIR=" + dir_->string()});
    }
    // The base class's teardown comes first because the server's environment points into the
    // directory.
    static void TearDownTestSuite() {
        SharedServerTest::TearDownTestSuite();
        fs::remove_all(*dir_);
        delete dir_;
    }
    // Removes the files but keeps the directory, whose path the running server was given. Leftover
    // answers and recorded calls would otherwise leak into the next test and upset its call
    // counts.
    void SetUp() override {
        for (const auto& e : fs::directory_iterator(*dir_)) fs::remove(e.path());
    }
    // Writes all three files each time, so an earlier error text or exit status cannot linger.
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the next request.
    void answer(const std::string& command, const std::string& out, int status = 0,
                const std::string& err = {}) {
        std::ofstream(*dir_ / (command + ".out")) << out;
        std::ofstream(*dir_ / (command + ".err")) << err;
        std::ofstream(*dir_ / (command + ".status")) << status;
    }
    // Gives the calls in the order they were made, one argument list per line. If no call was
    // recorded the file is missing, the stream fails to open and the result is empty.
    std::vector<std::vector<std::string>> calls() {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(*dir_ / "calls.jsonl");
        for (std::string line; std::getline(in, line);)
            out.push_back(json::parse(line).get<std::vector<std::string>>());
        return out;
    }
    std::string note_of(const Caller& owner) {
        return insert_note(server(), create_board(server(), owner, "Indexed"));
    }
    // The size counts decoded bytes: 30 bytes travel as 40 base64 characters. A failed creation is
    // noted with its body, and the missing id then ends the test with an exception.
    std::string block_in(const Caller& c, const std::string& note, const std::string& type,
                         std::size_t bytes) {
        auto r = call(c, "POST", "/notes/" + note + "/blocks",
                      {{"block_type", type}, {"content_b64", b64_of_length(bytes)}});
        EXPECT_EQ(r.status, 201) << r.body;
        return r.json().at("id");
    }
    std::string embedding_of(const std::string& block) {
        return sql_text(
            server(), "SELECT embedding_id FROM block_embeddings WHERE block_id = '" + block + "'");
    }

    // Static because the suite hooks that create and delete it are static, and the server using it
    // is shared by the suite's tests.
    static inline fs::path* dir_ = nullptr;
};

TEST_F(EmbeddingsTest, StatusCountsAndTheOptIn) {
    Caller me = who("me"), other = who("other");
    std::string note = note_of(me);
    // Sizes around the threshold: text of 30 and 31 bytes counts towards the total, 29 does not,
    // and neither does a heading of 40. That gives the total of 2 below.
    block_in(me, note, "text", 30);
    block_in(me, note, "text", 31);
    std::string short_one = block_in(me, note, "text", 29);
    block_in(me, note, "heading", 40);
    std::string foreign = note_of(other);
    std::string theirs = block_in(other, foreign, "text", 50);
    // Write access lets the caller embed the block later, yet does not bring it into the caller's
    // counts.
    share_note(server(), foreign, other, me, "write");

    EXPECT_EQ(call(me, "GET", "/embeddings/status").body,
              R"({"enabled":false,"indexed":0,"total":2})");
    EXPECT_EQ(
        call(me, "POST", "/embeddings/upsert", {{"block_id", short_one}, {"plaintext", "x"}}).body,
        forbidden_body("embeddings disabled for this identity"));
    EXPECT_EQ(call(me, "PUT", "/embeddings/enabled", {{"enabled", true}}).status, 204);
    // Switching on twice is allowed and gives the same answer.
    EXPECT_EQ(call(me, "PUT", "/embeddings/enabled", {{"enabled", true}}).status, 204);

    // The short block can be embedded all the same, so the length rule shapes the total and does
    // not gate the upsert.
    answer("embed", R"({"embedding_id":"e-short"})");
    EXPECT_EQ(call(me, "POST", "/embeddings/upsert", {{"block_id", short_one}, {"plaintext", "x"}})
                  .status,
              204);
    answer("embed", R"({"embedding_id":"e-theirs"})");
    EXPECT_EQ(
        call(me, "POST", "/embeddings/upsert", {{"block_id", theirs}, {"plaintext", "y"}}).status,
        204);
    EXPECT_EQ(call(me, "GET", "/embeddings/status").body,
              R"({"enabled":true,"indexed":1,"total":2})")
        << "a short block counts as indexed only; another identity's note in neither";
    // A new random id names no block.
    expect_api_error(call(me, "POST", "/embeddings/upsert",
                          {{"block_id", platform::Uuid::new_v4().to_string()}, {"plaintext", "x"}}),
                     404, "not_found", "not found");

    // Connected before the reindex request, so that the event cannot be sent while nobody listens.
    auto ws = server().websocket("/ws?token=" + server().device_token(me));
    ASSERT_EQ(ws.handshake_status(), 101);
    EXPECT_EQ(call(me, "POST", "/embeddings/reindex").status, 202);
    // The 202 says no more than accepted; the outcome arrives on the socket, within five seconds.
    // The check after it guards the dereference of an empty optional.
    auto text = ws.read_text(std::chrono::seconds(5));
    ASSERT_TRUE(text);
    // The star stands where a single block's id would be, and the counts are those the status gave
    // above.
    EXPECT_EQ(*text, R"({"event":"embedding_indexed","block_id":"*","indexed":1,"total":2})");
}

TEST_F(EmbeddingsTest, AChangedTextIsEmbeddedBeforeTheOldIdGoes) {
    Caller me = who("me");
    ASSERT_EQ(call(me, "PUT", "/embeddings/enabled", {{"enabled", true}}).status, 204);
    std::string block = block_in(me, note_of(me), "text", 40);
    // A leading dash could be taken for an option, and tab, quotes or newline could split or alter
    // the text. It has to reach the tool as one unchanged argument.
    const std::string awkward = "-first\tline \"quoted\"\nsecond";

    answer("embed", R"({"embedding_id":"e-1"})");
    ASSERT_EQ(call(me, "POST", "/embeddings/upsert", {{"block_id", block}, {"plaintext", awkward}})
                  .status,
              204);
    // Read between the two equal upserts, to show that the second one does not rewrite the row.
    auto stamped = sql_text(
        server(), "SELECT updated_at FROM block_embeddings WHERE block_id = '" + block + "'");
    ASSERT_EQ(call(me, "POST", "/embeddings/upsert", {{"block_id", block}, {"plaintext", awkward}})
                  .status,
              204);
    EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{{"embed", "--text", awkward}}))
        << "an unchanged text calls no tool";
    EXPECT_EQ(sql_text(server(),
                       "SELECT updated_at FROM block_embeddings WHERE block_id = '" + block + "'"),
              stamped);

    // A failed embed keeps the old row and tells the tool to forget nothing.
    answer("embed", "", 1, "index locked");
    // The tool's standard error becomes the end of the message when its exit status is not zero.
    expect_api_error(
        call(me, "POST", "/embeddings/upsert", {{"block_id", block}, {"plaintext", "new"}}), 500,
        "internal", "internal error: ruvector: ruvector embed failed: index locked");
    EXPECT_EQ(embedding_of(block), "e-1");
    // The first embed and the failed one; the repeated text added none.
    EXPECT_EQ(calls().size(), 2u);

    answer("embed", R"({"embedding_id":"e-2"})");
    answer("delete", "", 1, "no such id");  // its failure is not looked at
    ASSERT_EQ(
        call(me, "POST", "/embeddings/upsert", {{"block_id", block}, {"plaintext", "new"}}).status,
        204);
    EXPECT_EQ(embedding_of(block), "e-2");
    auto seen = calls();
    // Two calls from before, then the new embed and the delete. Their positions prove the order:
    // e-2 was obtained before e-1 was given up.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2], (std::vector<std::string>{"embed", "--text", "new"}));
    EXPECT_EQ(seen[3], (std::vector<std::string>{"delete", "--id", "e-1"}));
}

TEST_F(EmbeddingsTest, SuggestionsFollowTheToolAndTheBlockRule) {
    Caller me = who("me"), writer = who("writer"), stranger = who("stranger");
    std::string note = note_of(me);
    share_note(server(), note, me, writer, "write");
    // Three bytes are enough here, because suggestions do not apply the length rule of the status
    // total.
    std::string open = block_in(me, note, "text", 3);
    std::string closed = block_in(me, note, "text", 3);
    std::string elsewhere = block_in(stranger, note_of(stranger), "text", 3);
    for (const Caller* c : {&me, &writer, &stranger})
        ASSERT_EQ(call(*c, "PUT", "/embeddings/enabled", {{"enabled", true}}).status, 204);
    // The first element spells out std::tuple because the list's type is deduced from it; the
    // plain braces after it convert to that type. The answer is replaced on each pass, so each
    // block gets an id of its own.
    for (const auto& [block, id, owner] : {std::tuple{open, "e-open", &me},
                                           {closed, "e-closed", &me},
                                           {elsewhere, "e-else", &stranger}}) {
        answer("embed", std::string(R"({"embedding_id":")") + id + "\"}");
        ASSERT_EQ(
            call(*owner, "POST", "/embeddings/upsert", {{"block_id", block}, {"plaintext", id}})
                .status,
            204);
    }
    // The block now has a permission entry, and it names its owner alone. The writer loses sight
    // of it despite write access to the note, while the owner still reads it.
    ASSERT_EQ(call(me, "PUT", "/blocks/" + closed + "/permissions",
                   {{"identity_id", me.identity_id}, {"permission", "read"}})
                  .status,
              204);
    // Drops the three embed calls made above, so the counts below cover searches alone.
    fs::remove(*dir_ / "calls.jsonl");

    // Five hits in falling score: another identity's block, an id with no row, the closed block,
    // and the open block twice. The writer is left with the last two.
    answer("knn",
           R"([{"embedding_id":"e-else","score":0.9},{"embedding_id":"gone","score":0.8},)"
           R"({"embedding_id":"e-closed","score":0.7},{"embedding_id":"e-open","score":0.1},)"
           R"({"embedding_id":"e-open","score":0.05}])");
    auto hits = call(writer, "GET", "/suggestions/related?tag=-plan%20a").json();
    ASSERT_EQ(hits.size(), 2u) << "unreadable, unknown and closed blocks are skipped";
    // The snippet is the whole content here, as the block is just three bytes long.
    EXPECT_EQ(hits[0], (json{{"block_id", open},
                             {"source_note_id", note},
                             {"score", 0.1},
                             {"snippet_b64", b64_of_length(3)}}));
    EXPECT_EQ(hits[1].at("score"), 0.05) << "repeats kept, the tool's order stands";
    // The owner may read the closed block, so the two places go to 0.7 and 0.1 and the last repeat
    // is cut off.
    EXPECT_EQ(call(me, "GET", "/suggestions/related?tag=x&top_k=2").json().size(), 2u);
    EXPECT_EQ(call(me, "GET", "/suggestions/related?tag=x&top_k=0").json().size(), 1u);
    auto seen = calls();
    ASSERT_EQ(seen.size(), 3u);
    // The tool is asked for three times the wanted number, leaving room for hits that are skipped:
    // 6 for 2, 0 for 0, and 15 when the request names none. The query arrives decoded, with its
    // leading dash intact.
    EXPECT_EQ(seen[0], (std::vector<std::string>{"knn", "--query", "-plan a", "--top-k", "15"}));
    EXPECT_EQ(seen[1][4], "6");
    EXPECT_EQ(seen[2][4], "0");

    // A note_id takes precedence over the tag beside it and gives an empty list.
    EXPECT_EQ(call(me, "GET", "/suggestions/related?note_id=" + note + "&tag=x").body, "[]");
    // An empty tag counts as given, so it is answered with an empty list, unlike the request below
    // that has neither parameter.
    EXPECT_EQ(call(me, "GET", "/suggestions/related?tag=").body, "[]");
    EXPECT_EQ(call(me, "GET", "/suggestions/related").body,
              bad_request_body("note_id or tag required"));
    EXPECT_EQ(calls().size(), 3u) << "none of these calls the tool";
    // The opt-in is looked at before the parameters: this caller never switched embeddings on and
    // gets an empty list where the one above got an error.
    EXPECT_EQ(call(who("off"), "GET", "/suggestions/related").body, "[]");

    // Exit status 0 is not enough. The output must be JSON to its end, and text after a valid
    // array makes it an error.
    answer("knn", "[] trailing", 0);
    auto bad = call(me, "GET", "/suggestions/related?tag=x");
    EXPECT_EQ(bad.status, 500);
    EXPECT_NE(bad.body.find("internal error: ruvector: "), std::string::npos) << bad.body;
}

// Without a configured tool the stub serves: ids from the text, no hits.
class StubBackendTest : public BlockServerTest {};

TEST_F(StubBackendTest, EqualTextsGiveEqualIdsAndNothingIsFound) {
    Caller me = who("me");
    ASSERT_EQ(call(me, "PUT", "/embeddings/enabled", {{"enabled", true}}).status, 204);
    std::string note = note_of(me);
    std::string a = create(me, note).at("id"), b = create(me, note).at("id");
    // Two separate blocks get the same plaintext, so equal ids can come from the text but not from
    // the block.
    for (const auto& id : {a, b})
        ASSERT_EQ(call(me, "POST", "/embeddings/upsert", {{"block_id", id}, {"plaintext", "same"}})
                      .status,
                  204);
    auto id_of = [&](const std::string& block) {
        return sql_text(
            server(), "SELECT embedding_id FROM block_embeddings WHERE block_id = '" + block + "'");
    };
    EXPECT_EQ(id_of(a), id_of(b));
    // Five characters of prefix and 64 more.
    EXPECT_EQ(id_of(a).size(), 69u);
    EXPECT_TRUE(id_of(a).starts_with("stub-"));
    // Even the exact text that was just embedded twice finds nothing with this backend.
    EXPECT_EQ(call(me, "GET", "/suggestions/related?tag=same").body, "[]");
}

}  // namespace
