// One caller's flood holds no more than its share of the blocking pool (small test limits): while
// the test holds the database's write lock, one identity's writes wait on it, more of them than
// the server has database connections, and another identity's block list is still answered,
// before any write of the flood; once the lock goes, every write of the flood is answered. The
// flood's credential is an access token, or a device token with the legacy option on. And the
// share never holds a caller back when nothing else waits: with many of its slow requests in
// flight (the vector tool held), its other requests are answered before any of them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "board_rows.hpp"
#include "kuv/platform/uuid.hpp"
#include "live_server.hpp"
#include "pending_requests.hpp"

using namespace kuv::testing;
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::unique_ptr<PendingRequest> post_note_waiting(asio::io_context& io, const LiveServer& server,
                                                  const std::string& board,
                                                  const std::string& token) {
    std::string body = nlohmann::json{
        {"note_type", "text"},
        {"board_id", board},
        {"blob_key", kuv::platform::Uuid::new_v4().to_string()},
        {"size", 0}}.dump();
    std::string request =
        "POST /notes HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    return send_pending(io, server, request);
}

std::unique_ptr<PendingRequest> get_waiting(asio::io_context& io, const LiveServer& server,
                                            const std::string& target, const std::string& token) {
    return send_pending(io, server,
                        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                            token + "\r\nConnection: close\r\n\r\n");
}

// The calls of one command the stand-in vector tool has had.
std::size_t tool_calls(const std::filesystem::path& dir, const std::string& command) {
    std::ifstream in(dir / "calls.jsonl");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (nlohmann::json::parse(line).at(0) == command) ++n;
    return n;
}

// Removes the file the stand-in tool waits on, however the test ends.
struct HeldTool {
    std::filesystem::path hold;
    ~HeldTool() { std::filesystem::remove(hold); }
};

struct FloodCredential {
    const char* name;
    bool device_token;
};

}  // namespace

TEST(CallerShare, AnotherIdentityIsAnsweredWhileOneFloodsThePool) {
    for (const FloodCredential& flood :
         {FloodCredential{"access token", false}, FloodCredential{"device token", true}}) {
        SCOPED_TRACE(flood.name);
        std::vector<std::string> args;
        if (flood.device_token) args.push_back("--legacy-device-tokens");
        LiveServer server(args, {}, std::nullopt, {"KUV_LIMITS=caller_share=2"});
        Caller flooder = server.make_caller("flooder");
        Caller other = server.make_caller("other");
        const std::string token = flood.device_token ? server.device_token(flooder) : flooder.token;
        std::string board = create_board(server, flooder, "Flood");
        std::string note = insert_note(server, create_board(server, other, "Other"));
        const std::string blocks = "/notes/" + note + "/blocks";
        ASSERT_EQ(server.get(blocks, other.auth()).status, 200);

        auto lock = server.db().acquire();
        ASSERT_TRUE(lock);
        ASSERT_TRUE((*lock)->exec("BEGIN IMMEDIATE"));  // writes wait, reads pass
        // Twice the server's database connections: without a share the flood's writes hold them
        // all, waiting on the lock, and the rest wait for one ahead of any other caller's read.
        asio::io_context io;
        std::vector<std::unique_ptr<PendingRequest>> writes;
        for (int i = 0; i < 10; ++i) writes.push_back(post_note_waiting(io, server, board, token));
        // Time for the flood to reach the pool, so that the read comes after it (nothing outside
        // the server shows when it has).
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        auto read = server.get(blocks, other.auth());
        EXPECT_EQ(read.status, 200) << read.body;
        for (auto& p : writes) EXPECT_EQ(p->socket.available(), 0u);  // all still waiting

        ASSERT_TRUE((*lock)->exec("ROLLBACK"));
        read_pending(io, writes, std::chrono::seconds(60));
        for (auto& p : writes) {
            ASSERT_TRUE(p->done);
            EXPECT_EQ(p->answer.result_int(), 201u) << p->answer.body();
        }
    }
}

TEST(CallerShare, ACallersOtherRequestsAreAnsweredBesideManyOfItsSlowOnes) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("kuv-held-tool-" + kuv::platform::Uuid::new_v4().to_string());
    fs::create_directories(dir);
    std::ofstream(dir / "knn.out") << "[]";
    LiveServer server({}, {}, std::nullopt,
                      {std::string("RUVECTOR_BIN=") + FAKE_RUVECTOR_BIN,
                       "FAKE_RUVECTOR_DIR=" + dir.string(), "KUV_LIMITS=caller_share=2"});
    Caller me = server.make_caller("me");
    ASSERT_EQ(server.send_json("PUT", "/embeddings/enabled", {{"enabled", true}}, me.auth()).status,
              204);
    std::size_t called = 0;
    for (std::size_t slow : {8u, 64u}) {
        SCOPED_TRACE(slow);
        HeldTool held{dir / "knn.hold"};
        std::ofstream(held.hold) << "";
        asio::io_context io;
        std::vector<std::unique_ptr<PendingRequest>> pending;
        for (std::size_t i = 0; i < slow; ++i)
            pending.push_back(get_waiting(io, server, "/suggestions/related?tag=x", me.token));
        // Every one of them waits on the tool at once: the caller's share held none of them back.
        bool all_in_tool = false;
        for (int i = 0; i < 2000 && !all_in_tool; ++i) {
            all_in_tool = tool_calls(dir, "knn") == called + slow;
            if (!all_in_tool) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(all_in_tool) << tool_calls(dir, "knn") - called << " of " << slow;
        called += slow;

        auto tags = server.get("/tags", me.auth());
        EXPECT_EQ(tags.status, 200) << tags.body;
        auto note = server.get("/notes/" + kuv::platform::Uuid::new_v4().to_string(), me.auth());
        EXPECT_EQ(note.status, 404) << note.body;
        for (auto& p : pending) EXPECT_EQ(p->socket.available(), 0u);  // all still waiting

        fs::remove(held.hold);
        read_pending(io, pending, std::chrono::seconds(60));
        for (auto& p : pending) {
            ASSERT_TRUE(p->done);
            EXPECT_EQ(p->answer.result_int(), 200u) << p->answer.body();
        }
    }
    fs::remove_all(dir);
}
