// A reader whose device or identity is deleted while it slowly reads a long list gets no page
// read after the deletion: the REST answer ends short (no last chunk), over HTTP/1.1 and HTTP/2,
// and the MCP reply ends its event as the tool's error, a batch's calls after it not run. The rows
// are rewritten once the deletion has answered, so that a page read after it would carry the new
// content.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "account_rows.hpp"
#include "board_rows.hpp"
#include "limited_server.hpp"
#include "live_server.hpp"
#include "mcp_client.hpp"

namespace kuv::testing {
namespace {

using namespace std::chrono_literals;

// Readers that take nothing are kept however slow the machine.
constexpr char kSlowReaderLimits[] = "stall_ms=120000,answer_rate=0";

// 60,000 blocks of 300 random bytes: 29 MB of JSON, far more than what the sockets hold.
constexpr int kBlocks = 60000;
constexpr int kBlockBytes = 300;

class DeletedReader : public LimitedServer<kSlowReaderLimits> {
  protected:
    // The Base64 of a block rewritten as zeros: random content never holds it.
    static inline const std::string kRewritten = std::string(400, 'A');

    struct Reader {
        Caller reader, other;  // two devices of one identity
        std::string note;      // another identity's, in a board shared with the reader
    };

    // A reader with another device, and a note of kBlocks blocks it may read: its owner's rows
    // stay when the reader's identity goes.
    static Reader reader_of_a_long_list(const std::string& name) {
        Reader r{who(name), {}, {}};
        r.other = second_device(server(), r.reader, "other");
        const Caller owner = who(name + "-owner");
        const std::string board = create_board(server(), owner, "Long");
        share_board(server(), board, owner, r.reader);
        r.note = insert_note(server(), board);
        insert_blocks(r.note, kBlocks, kBlockBytes);
        return r;
    }

    static int curl_delete(const std::string& target, const Caller& as) {
        const std::string out = run_capture(
            "curl -s -o /dev/null -w '%{http_code}' -X DELETE -H 'Authorization: Bearer " +
            as.token + "' '" + server().base_url() + target + "'");
        return std::atoi(out.c_str());
    }

    static void rewrite_blocks(const std::string& note) {
        ASSERT_TRUE(server().db().run(storage::execute,
                                      "UPDATE blocks SET content = zeroblob(?) WHERE note_id = ?",
                                      kBlockBytes, note));
    }
};

}  // namespace

// Over HTTP/1.1, spoken raw with a small receive buffer, for a deleted device and a deleted
// identity: the answer ends short once what the sockets held has arrived.
TEST_F(DeletedReader, ARestAnswerOverHttp1EndsShortWithNothingReadAfterTheDeletion) {
    for (bool identity : {false, true}) {
        SCOPED_TRACE(identity ? "identity deleted" : "device deleted");
        Reader r = reader_of_a_long_list("h1-reader");
        std::unique_ptr<Peer> slow;
        std::string got;
        ASSERT_NO_FATAL_FAILURE(open_slow_reader(slow, ask_blocks(r.note, r.reader), &got));
        std::this_thread::sleep_for(200ms);  // what may be made ahead is made
        ASSERT_EQ(identity ? curl_delete("/identity/me", r.other)
                           : curl_delete("/devices/" + r.reader.device_id, r.other),
                  204);
        ASSERT_NO_FATAL_FAILURE(rewrite_blocks(r.note));
        slow->widen_receive_buffer();
        ASSERT_TRUE(slow->read_to_end(got, 30s)) << "still open, " << got.size() << " bytes";
        bool ended = false;
        const std::string body = unchunked(got, ended);
        EXPECT_FALSE(ended) << "the answer was complete";
        EXPECT_EQ(body.find(kRewritten), std::string::npos) << "a row rewritten after the deletion";
        EXPECT_LT(body.size(), 8'000'000u);
    }
}

// Over HTTP/2 (curl), read at 1 MB/s: curl stops at the end of the cut stream, long before the
// list would have arrived.
TEST_F(DeletedReader, ARestAnswerOverHttp2EndsShortWithNothingReadAfterTheDeletion) {
    Reader r = reader_of_a_long_list("h2-reader");
    const std::string out =
        (std::filesystem::temp_directory_path() / ("kuv-deleted-reader-" + r.reader.device_id))
            .string();
    int rc = -1;
    std::thread curl([&] {
        run_capture("timeout 60 curl -s --http2-prior-knowledge --limit-rate 1M -o " + out +
                        " -H 'Authorization: Bearer " + r.reader.token + "' " +
                        server().base_url() + "/notes/" + r.note + "/blocks",
                    &rc);
    });
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!(std::filesystem::exists(out) && std::filesystem::file_size(out) > 0) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    const int deleted = curl_delete("/devices/" + r.reader.device_id, r.other);
    rewrite_blocks(r.note);
    curl.join();
    ASSERT_EQ(deleted, 204);
    EXPECT_NE(rc, 0) << "curl took the answer for a whole one";
    EXPECT_NE(rc, 124) << "the answer did not end";
    std::string body;
    if (auto file = std::fopen(out.c_str(), "rb")) {
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) body.append(buf, n);
        std::fclose(file);
    }
    std::remove(out.c_str());
    EXPECT_EQ(body.find(kRewritten), std::string::npos) << "a row rewritten after the deletion";
    EXPECT_FALSE(body.ends_with("]")) << "the answer was complete";
}

// An MCP reply sent as its reader takes it ends its event, whole, as the tool's error.
TEST_F(DeletedReader, AnMcpReplyEndsAsTheToolsErrorWithNothingReadAfterTheDeletion) {
    Reader r = reader_of_a_long_list("mcp-reader");
    McpClient mine{server(), r.reader, {}};
    ASSERT_NO_FATAL_FAILURE(mine.open());
    std::unique_ptr<Peer> slow;
    std::string got;
    ASSERT_NO_FATAL_FAILURE(open_slow_reader(
        slow,
        ask_mcp(authority(), mine,
                rpc("tools/call",
                    {{"name", "kuv.list_blocks"}, {"arguments", {{"note_id", r.note}}}}, 7)),
        &got));
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(curl_delete("/devices/" + r.reader.device_id, r.other), 204);
    ASSERT_NO_FATAL_FAILURE(rewrite_blocks(r.note));
    slow->widen_receive_buffer();
    ASSERT_TRUE(slow->read_until(got, "\r\n0\r\n\r\n")) << "no end of the event, " << got.size();
    bool ended = false;
    const std::string body = unchunked(got, ended);
    ASSERT_TRUE(ended);
    EXPECT_EQ(body.find(kRewritten), std::string::npos) << "a row rewritten after the deletion";
    const std::size_t data = body.find("\ndata: ") + 7;
    auto message = nlohmann::json::parse(body.substr(data, body.size() - 2 - data), nullptr, false);
    ASSERT_FALSE(message.is_discarded()) << "the message is no JSON";
    const auto& result = message.at("result");
    EXPECT_TRUE(result.at("isError").get<bool>());
    EXPECT_EQ(result.at("content").size(), 2u);
}

// A batch's calls are made as its reply gets to them: those after the deletion are not run.
TEST_F(DeletedReader, ABatchsCallsAfterTheDeletionAreNotRun) {
    Reader r = reader_of_a_long_list("mcp-batch-reader");
    McpClient mine{server(), r.reader, {}};
    ASSERT_NO_FATAL_FAILURE(mine.open("2025-03-26"));
    const auto call = [&](const char* tool, nlohmann::json arguments, int id) {
        return rpc("tools/call", {{"name", tool}, {"arguments", std::move(arguments)}}, id);
    };
    std::unique_ptr<Peer> slow;
    std::string got;
    ASSERT_NO_FATAL_FAILURE(open_slow_reader(
        slow,
        ask_mcp(authority(), mine,
                nlohmann::json::array({call("kuv.list_blocks", {{"note_id", r.note}}, 7),
                                       call("kuv.get_note", {{"id", r.note}}, 8)})),
        &got));
    ASSERT_EQ(curl_delete("/devices/" + r.reader.device_id, r.other), 204);
    slow->widen_receive_buffer();
    ASSERT_TRUE(slow->read_until(got, "\r\n0\r\n\r\n")) << "no end of the event, " << got.size();
    bool ended = false;
    const std::string body = unchunked(got, ended);
    ASSERT_TRUE(ended);
    const std::size_t data = body.find("\ndata: ") + 7;
    auto batch = nlohmann::json::parse(body.substr(data, body.size() - 2 - data), nullptr, false);
    ASSERT_TRUE(batch.is_array()) << "the message is no batch";
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_TRUE(batch[0].at("result").at("isError").get<bool>());
    EXPECT_EQ(batch[1], nlohmann::json::parse(R"({"jsonrpc":"2.0","id":8,"error":)"
                                              R"({"code":-32603,"message":"unauthorized"}})"));
}

}  // namespace kuv::testing
