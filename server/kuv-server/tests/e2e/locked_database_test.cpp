// A database held locked stalls only the requests that wait on it: while the test holds SQLite's
// exclusive lock and many authenticated requests wait behind it, "/health" and the web client
// still answer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "board_rows.hpp"
#include "live_server.hpp"
#include "mcp_client.hpp"
#include "pending_requests.hpp"

using namespace kuv::testing;
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::unique_ptr<PendingRequest> send_only(asio::io_context& io, const LiveServer& server,
                                          const std::string& target, const Caller& caller) {
    std::string request = "GET " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + caller.token +
                          "\r\nConnection: close\r\n\r\n";
    return send_pending(io, server, request);
}

}  // namespace

TEST(LockedDatabase, HealthAndTheWebClientAnswerWhileRequestsWaitOnTheLock) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    ASSERT_EQ(server.get("/boards", alice.auth()).status, 200);

    auto lock = server.db().acquire();
    ASSERT_TRUE(lock);
    ASSERT_TRUE((*lock)->exec("BEGIN EXCLUSIVE"));

    // More requests than the server has database connections, so that some wait on SQLite's lock
    // and the rest on the connection pool.
    asio::io_context io;
    std::vector<std::unique_ptr<PendingRequest>> waiting;
    for (int i = 0; i < 40; ++i) waiting.push_back(send_only(io, server, "/boards", alice));

    for (int round = 0; round < 3; ++round) {
        auto health = server.get("/health");
        EXPECT_EQ(health.status, 200);
        EXPECT_EQ(health.body, R"({"status":"ok","schema_version":13})");
        auto spa = server.get("/");
        EXPECT_EQ(spa.status, 200);
        EXPECT_EQ(spa.header("content-type"), "text/html");
        EXPECT_NE(spa.body.find("id=\"app\""), std::string::npos);
    }
    // All of that answered while the lock is held and before any request waiting on it.
    for (auto& p : waiting) EXPECT_EQ(p->socket.available(), 0u);

    ASSERT_TRUE((*lock)->exec("ROLLBACK"));
    read_pending(io, waiting, std::chrono::seconds(90));
    for (auto& p : waiting) {
        ASSERT_TRUE(p->done);
        // 503 only where the server's own busy timeout lapsed before the lock went.
        int status = static_cast<int>(p->answer.result_int());
        EXPECT_TRUE(status == 200 || status == 503) << status;
    }
    EXPECT_EQ(server.get("/boards", alice.auth()).status, 200);
}

// A tool call of short reads answers on the connection's thread; when its read there would wait
// on the lock, it runs again on the blocking pool, waits there, and answers as it would have.
TEST(LockedDatabase, McpShortReadsWaitOnThePoolAndAnswerTheSame) {
    LiveServer server;
    McpClient client{server, server.make_caller("alice"), {}};
    client.open();
    std::string board = create_board(server, client.caller, "Board");
    std::string note = insert_note(server, board);

    // One connection, so that the second call meets the thread reader the first one opened.
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    auto call = [&] {
        bhttp::request<bhttp::string_body> req{bhttp::verb::post, "/mcp", 11};
        req.set(bhttp::field::host, "127.0.0.1");
        for (const auto& [name, value] : mcp_headers(client.caller, client.session))
            req.set(name, value);
        req.set(bhttp::field::content_type, "application/json");
        req.body() =
            rpc("tools/call", {{"name", "kuv.get_note"}, {"arguments", {{"id", note}}}}).dump();
        req.prepare_payload();
        bhttp::write(socket, req);
    };
    auto answer = [&] {
        boost::beast::flat_buffer buffer;
        bhttp::response<bhttp::string_body> res;
        bhttp::read(socket, buffer, res);
        EXPECT_EQ(res.result_int(), 200u);
        return res.body();
    };
    call();
    const std::string unlocked = answer();
    ASSERT_NE(unlocked.find(note), std::string::npos) << unlocked;

    auto lock = server.db().acquire();
    ASSERT_TRUE(lock);
    ASSERT_TRUE((*lock)->exec("BEGIN EXCLUSIVE"));
    call();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE((*lock)->exec("ROLLBACK"));
    EXPECT_EQ(answer(), unlocked);
}
