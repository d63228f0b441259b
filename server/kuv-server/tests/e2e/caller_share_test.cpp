// One caller's flood holds no more than its share of the blocking pool (small test limits): while
// the test holds the database's write lock, one identity's writes wait on it, more of them than
// the server has database connections, and another identity's block list is still answered,
// before any write of the flood; once the lock goes, every write of the flood is answered. The
// flood's credential is an access token, or a device token with the legacy option on.
#include <gtest/gtest.h>

#include <chrono>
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
