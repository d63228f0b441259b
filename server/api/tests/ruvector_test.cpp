// The child-process vector backend against a stand-in tool: the argument words it passes, how it
// reads the tool's answers, each failure text, and the end of a tool that runs too long.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kuv/api/vector_backend.hpp"
#include "ruvector/ruvector.hpp"

namespace fs = std::filesystem;
using kuv::api::RuVector;

namespace {

class RuVectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("ruvector-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ::setenv("FAKE_RUVECTOR_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("FAKE_RUVECTOR_DIR");
        fs::remove_all(dir_);
    }

    // What the tool answers to `command`.
    void answer(const std::string& command, const std::string& out, int status = 0,
                const std::string& err = {}) {
        std::ofstream(dir_ / (command + ".out"), std::ios::binary) << out;
        std::ofstream(dir_ / (command + ".err"), std::ios::binary) << err;
        std::ofstream(dir_ / (command + ".status")) << status;
    }
    // The argument lists of every call so far, in order.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(dir_ / "calls.jsonl");
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
        return out;
    }

    RuVector tool{FAKE_RUVECTOR_BIN};
    fs::path dir_;
};

TEST_F(RuVectorTest, EachTextReachesTheToolAsOneWord) {
    answer("embed", R"({"embedding_id":"e-1"})");
    const std::vector<std::string> texts = {"-v",
                                            "--text",
                                            "say \"hi\" and 'bye'",
                                            "line one\nline two\r\n",
                                            "tab\there",
                                            "",
                                            "$(touch /tmp/x); `id` | cat > y",
                                            "%PATH% & echo",
                                            "ünïcödé ✓"};
    for (const auto& t : texts) {
        auto id = tool.embed(t);
        ASSERT_TRUE(id) << id.error();
        EXPECT_EQ(*id, "e-1");
    }
    auto seen = calls();
    ASSERT_EQ(seen.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(seen[i], (std::vector<std::string>{"embed", "--text", texts[i]}));
}

TEST_F(RuVectorTest, KnnAndDeleteArguments) {
    answer("knn", "[]");
    answer("delete", "");
    ASSERT_TRUE(tool.knn("-q\n\"x\"", 15));
    ASSERT_TRUE(tool.knn("q", 0));
    ASSERT_TRUE(tool.knn("q", 18446744073709551615ull));
    ASSERT_TRUE(tool.remove("--id"));
    auto seen = calls();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], (std::vector<std::string>{"knn", "--query", "-q\n\"x\"", "--top-k", "15"}));
    EXPECT_EQ(seen[1][4], "0");
    EXPECT_EQ(seen[2][4], "18446744073709551615");
    EXPECT_EQ(seen[3], (std::vector<std::string>{"delete", "--id", "--id"}));
}

TEST_F(RuVectorTest, EmbedReadsOneValueStrictly) {
    struct Case {
        std::string out;
        std::string id;  // empty: the reading fails
    };
    const std::vector<Case> cases = {
        {R"({"embedding_id":"a"})", "a"},
        {"\n  {\n    \"embedding_id\": \"b\",\n    \"dims\": 384\n  }\n\n", "b"},
        {R"(["c"])", "c"},
        {"{\"embedding_id\":\"a\"}\nsecond line", ""},
        {R"({"id":"a"})", ""},
        {R"({"embedding_id":"a","embedding_id":"b"})", ""},
        {R"({"embedding_id":7})", ""},
        {R"("a")", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        answer("embed", c.out);
        auto id = tool.embed("t");
        if (c.id.empty()) {
            EXPECT_FALSE(id) << c.out;
        } else {
            ASSERT_TRUE(id) << c.out << ": " << id.error();
            EXPECT_EQ(*id, c.id);
        }
    }
    answer("embed", "{\"embedding_id\":\"a\"}\nsecond line");
    auto trailing = tool.embed("t");
    ASSERT_FALSE(trailing);
    EXPECT_NE(trailing.error().find("line 2"), std::string::npos) << trailing.error();
    EXPECT_NE(trailing.error().find("column"), std::string::npos) << trailing.error();
}

TEST_F(RuVectorTest, KnnHitsInTheToolsOrder) {
    answer("knn", R"([{"embedding_id":"z","score":1},{"embedding_id":"a","score":0.25,"x":[]}])");
    auto hits = tool.knn("q", 1);
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 2u) << "neither trimmed to the count nor sorted";
    EXPECT_EQ((*hits)[0].embedding_id, "z");
    EXPECT_EQ((*hits)[0].score, 1.0f);
    EXPECT_EQ((*hits)[1].embedding_id, "a");
    EXPECT_EQ((*hits)[1].score, 0.25f);

    for (const char* bad :
         {R"([{"embedding_id":"z","score":"1"}])", R"([{"embedding_id":"z"}])",
          R"([{"embedding_id":"z","score":null}])", R"({"embedding_id":"z","score":1})", "[] []"}) {
        answer("knn", bad);
        EXPECT_FALSE(tool.knn("q", 1)) << bad;
    }
}

TEST_F(RuVectorTest, FailureTexts) {
    answer("embed", R"({"embedding_id":"a"})", 1, "model missing\n");
    EXPECT_EQ(tool.embed("t").error(), "ruvector embed failed: model missing\n");
    answer("embed", R"({"embedding_id":"a"})", 3, "");
    EXPECT_EQ(tool.embed("t").error(), "ruvector embed failed: ");
    answer("knn", "[]", 2, "bad \xff byte");
    EXPECT_EQ(tool.knn("q", 1).error(), "ruvector knn failed: bad \xEF\xBF\xBD byte");
    // The tool's own report of a failed delete is not looked at.
    answer("delete", "nonsense", 1, "no such id");
    EXPECT_TRUE(tool.remove("x"));

    for (auto* missing : {new RuVector((dir_ / "no-such-tool").string()), new RuVector("")}) {
        auto e = missing->embed("t");
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), std::error_code(ENOENT, std::system_category()).message());
        EXPECT_FALSE(missing->knn("q", 1));
        EXPECT_FALSE(missing->remove("x"));
        delete missing;
    }
}

TEST_F(RuVectorTest, ASlowToolIsEndedAndReaped) {
    // Long enough for the stand-in to start and write its pid even under a sanitizer's start-up
    // cost on a loaded machine; it then sleeps far beyond the limit.
    RuVector quick{FAKE_RUVECTOR_BIN, std::chrono::milliseconds(2000)};
    for (const char* cmd : {"embed", "knn", "delete"}) {
        answer(cmd, R"({"embedding_id":"late"})");
        std::ofstream(dir_ / (std::string(cmd) + ".sleep")) << 30;
    }
    auto e = quick.embed("t");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "ruvector embed timed out");
    EXPECT_EQ(quick.knn("q", 1).error(), "ruvector knn timed out");
    EXPECT_FALSE(quick.remove("x"));
    for (const char* cmd : {"embed", "knn", "delete"}) {
        std::ifstream in(dir_ / (std::string(cmd) + ".pid"));
        pid_t pid = 0;
        in >> pid;
        ASSERT_GT(pid, 0) << cmd;
        // Killed and waited for: no process and no zombie is left with that id.
        EXPECT_EQ(::kill(pid, 0), -1) << cmd;
        EXPECT_EQ(errno, ESRCH) << cmd;
    }
}

}  // namespace
