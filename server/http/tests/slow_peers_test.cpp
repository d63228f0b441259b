// Peers that take answers slowly or not at all, and peers that send bodies slowly: what a
// connection holds for them stays bounded and they are cut off in time, while answers keep their
// bytes. The server runs with small limits and short times, so the tests need not wait long.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio/write.hpp>

#include "h2_client.hpp"
#include "test_client.hpp"
#include "test_routes.hpp"

namespace kuv::http::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 10s;

ServerOptions small_limits() {
    ServerOptions o{2, 4};
    // The stall and idle times are long: only the pace of a body, or an answer that waits on its
    // peer, may end a connection here.
    o.timeouts = {.head = 30s, .stall = 30s, .idle = 60s, .body_grace = 300ms, .body_rate = 1000};
    o.answer_backlog = 16 * 1024;
    return o;
}

class SlowPeers : public ::testing::Test {
  protected:
    Hooks hooks;
    RunningServer server{test_routes(hooks), small_limits()};
};

// A file of `size` bytes that tells its offsets apart; removed with the fixture.
class TestFile {
  public:
    explicit TestFile(std::size_t size)
        : path_(std::filesystem::temp_directory_path() /
                ("kuv-http-test-" + std::to_string(::getpid()) + "-" + std::to_string(++made_))) {
        for (std::size_t i = 0; i < size; ++i) bytes_.push_back(static_cast<char>('a' + i % 23));
        std::ofstream(path_, std::ios::binary) << bytes_;
    }
    ~TestFile() { std::filesystem::remove(path_); }
    std::string target(const std::string& extra = {}) const {
        return "/file?path=" + path_.string() + extra;
    }
    const std::string& bytes() const { return bytes_; }

  private:
    static inline std::atomic<int> made_{0};
    std::filesystem::path path_;
    std::string bytes_;
};

TEST_F(SlowPeers, Http2StartsNoFurtherAnswerWhileTheBacklogWaits) {
    // The peer takes nothing: two answers of 10 KiB fill the 16 KiB backlog, and the handlers of
    // the other requests wait until the peer takes some.
    H2Client client(server.endpoint(), 0);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(client.request("GET", "/counted"));
    ASSERT_TRUE(client.round_trip());
    // The handlers run on the pool, maybe after the round trip: wait for two, then see that no
    // third follows.
    EXPECT_TRUE(eventually([&] { return *hooks.counted >= 2; }, std::chrono::seconds(10)));
    ASSERT_TRUE(client.round_trip());
    EXPECT_EQ(*hooks.counted, 2);

    client.open_windows(1 << 20);
    ASSERT_TRUE(client.pump_until([&] {
        for (auto id : ids)
            if (!client.reply(id).closed) return false;
        return true;
    }));
    for (auto id : ids) EXPECT_EQ(client.reply(id).body, std::string(10 * 1024, 'c'));
    EXPECT_EQ(*hooks.counted, 8);
}

TEST_F(SlowPeers, Http2AnswerHeldByAShutWindowIsCutAtTheStallTime) {
    ServerOptions o = small_limits();
    o.timeouts.stall = 300ms;
    RunningServer quick{test_routes(hooks), o};
    TestFile file(100'000);
    for (std::string target : {std::string("/hello"), file.target()}) {
        SCOPED_TRACE(target);
        H2Client client(quick.endpoint(), 0);
        client.request("GET", target);
        EXPECT_TRUE(client.pump_until([&] { return client.connection_ended(); }, kBound));
        EXPECT_TRUE(client.goaway());
    }
}

TEST_F(SlowPeers, Http2ReadsNoFilePieceWhileTheBacklogIsFull) {
    ServerOptions o = small_limits();
    o.answer_backlog = 4 * 1024;
    RunningServer small{test_routes(hooks), o};
    // Every stream's window takes one byte: each answer that has read a piece has sent one.
    TestFile file(100'000);
    H2Client client(small.endpoint(), 1, true);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 16; ++i) ids.push_back(client.request("GET", file.target()));
    auto begun = [&] {
        return std::ranges::count_if(ids, [&](auto id) { return !client.reply(id).body.empty(); });
    };
    // The pieces are read on the pool: a few rounds in a row without a change mean that no more
    // are read.
    long seen = -1;
    for (int round = 0, still = 0; round < 400 && still < 5; ++round) {
        ASSERT_TRUE(client.round_trip());
        still = begun() == seen ? still + 1 : 0;
        seen = begun();
        std::this_thread::sleep_for(5ms);
    }
    // The 4 KiB backlog holds four pieces of the least size, and one more read may start below
    // it.
    EXPECT_GE(seen, 1);
    EXPECT_LE(seen, 5) << seen << " answers have read a piece";

    client.open_windows(1 << 20);
    ASSERT_TRUE(client.pump_until([&] {
        for (auto id : ids)
            if (!client.reply(id).closed) return false;
        return true;
    }));
    for (auto id : ids) EXPECT_EQ(client.reply(id).body, file.bytes());
}

TEST_F(SlowPeers, Http2PeerThatTakesAnswersBelowThePaceIsSentAway) {
    ServerOptions o = small_limits();
    o.timeouts.answer_grace = 300ms;
    o.timeouts.answer_rate = 1000;
    RunningServer paced{test_routes(hooks), o};
    TestFile file(3000);
    struct Case {
        const char* what;
        std::size_t step;  // window given back every 50 ms
        bool sent_away;
    } cases[] = {
        {"a byte every 50 ms", 1, true},
        {"100 bytes every 50 ms, twice the pace", 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        H2Client client(paced.endpoint(), static_cast<std::uint32_t>(c.step), true);
        auto id = client.request("GET", file.target());
        for (int i = 0; i < 400 && !client.reply(id).closed && !client.connection_ended(); ++i) {
            client.pump_until([] { return false; }, 50ms);
            client.grant(id, c.step);
        }
        if (c.sent_away) {
            EXPECT_TRUE(client.connection_ended());
            EXPECT_TRUE(client.goaway());
            EXPECT_LT(client.reply(id).body.size(), file.bytes().size());
        } else {
            EXPECT_EQ(client.reply(id).body, file.bytes());
            EXPECT_FALSE(client.connection_ended());
        }
    }
}

// A reader through a 4 KiB receive buffer, with windows large enough for the whole answer: the
// system's send buffer (megabytes) fills, and a write waits for a good part of it to be free,
// several stall times at 1.5 MB/s. The peer keeps taking bytes meanwhile, so it gets the whole
// answer; one that takes a quarter of the pace is sent away.
TEST_F(SlowPeers, Http2ReaderBehindAFullSendBufferIsJudgedByWhatItTakes) {
    ServerOptions o = small_limits();
    o.timeouts.stall = 250ms;
    o.timeouts.answer_grace = 500ms;
    o.timeouts.answer_rate = 500'000;
    o.answer_backlog = 1 << 20;
    RunningServer paced{test_routes(hooks), o};
    TestFile file(3'000'000);
    struct Case {
        const char* what;
        std::size_t rate;  // bytes a second
        bool whole;
    } cases[] = {
        {"1.5 MB/s, three times the pace", 1'500'000, true},
        {"120 kB/s, a quarter of the pace", 120'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        H2Client client(paced.endpoint(), 1 << 30, true, 4096);
        auto id = client.request("GET", file.target());
        const auto start = std::chrono::steady_clock::now();
        while (!client.reply(id).closed && !client.connection_ended() &&
               std::chrono::steady_clock::now() < start + kBound) {
            client.pump_until([] { return false; }, 1ms);
            // Ahead of the pace: wait until it has caught up.
            std::this_thread::sleep_until(
                start +
                std::chrono::microseconds(client.reply(id).body.size() * 1'000'000 / c.rate));
        }
        if (c.whole) {
            EXPECT_EQ(client.reply(id).body.size(), file.bytes().size());
            EXPECT_TRUE(client.reply(id).body == file.bytes());
            EXPECT_FALSE(client.connection_ended());
        } else {
            // Sent away; the GOAWAY itself waits behind what the system holds for the peer.
            EXPECT_TRUE(client.connection_ended());
            EXPECT_LT(client.reply(id).body.size(), file.bytes().size() / 2);
        }
    }
}

TEST_F(SlowPeers, FileAnswersKeepTheirBytes) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{200'000}}) {
        SCOPED_TRACE(size);
        TestFile file(size);
        Client h1(server.endpoint());
        auto got = h1.send(bhttp::verb::get, file.target());
        EXPECT_EQ(got.result(), bhttp::status::ok);
        EXPECT_EQ(got[bhttp::field::content_length], std::to_string(size));
        EXPECT_EQ(got.body(), file.bytes());
        auto head = h1.send(bhttp::verb::head, file.target());
        EXPECT_EQ(head[bhttp::field::content_length], std::to_string(size));
        EXPECT_TRUE(head.body().empty());

        // Small windows make the answer come in many pieces.
        H2Client h2(server.endpoint(), 1000);
        auto id = h2.request("GET", file.target());
        ASSERT_TRUE(h2.pump_until([&] { return h2.reply(id).closed; }));
        EXPECT_EQ(h2.reply(id).status, 200);
        EXPECT_EQ(h2.reply(id).body, file.bytes());
    }
}

TEST_F(SlowPeers, AFileThatChangesIsCutOffNotTakenForWhole) {
    TestFile http1(300'000);
    Client h1(server.endpoint());
    boost::asio::write(h1.socket(), boost::asio::buffer("GET " + http1.target("&cut=100000") +
                                                        " HTTP/1.1\r\nHost: x\r\n\r\n"));
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(1 << 20);
    boost::system::error_code ec;
    bhttp::read(h1.socket(), h1.buffer(), parser, ec);
    EXPECT_TRUE(ec) << "an answer of " << parser.get().body().size() << " bytes read whole";
    EXPECT_EQ(parser.get()[bhttp::field::content_length], "300000");

    TestFile http2(300'000);
    H2Client h2(server.endpoint());
    auto id = h2.request("GET", http2.target("&cut=100000"));
    ASSERT_TRUE(h2.pump_until([&] { return h2.reply(id).closed; }));
    EXPECT_EQ(h2.reply(id).reset, NGHTTP2_INTERNAL_ERROR);
    EXPECT_LT(h2.reply(id).body.size(), 300'000u);
}

TEST_F(SlowPeers, Http1ReadsNoNextRequestBeforeTheAnswerIsTaken) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.open(tcp::v4());
    socket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
    socket.connect(server.endpoint());
    std::string two =
        "GET /big HTTP/1.1\r\nHost: x\r\n\r\nGET /counted HTTP/1.1\r\nHost: x\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(two));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(*hooks.counted, 0);

    boost::beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> big;
    big.body_limit(16 << 20);
    bhttp::read(socket, buffer, big);
    EXPECT_EQ(big.get().body().size(), std::size_t{8 << 20});
    bhttp::response_parser<bhttp::string_body> counted;
    bhttp::read(socket, buffer, counted);
    EXPECT_EQ(counted.get().body(), std::string(10 * 1024, 'c'));
    EXPECT_EQ(*hooks.counted, 1);
}

// Sends `head`, then the body a byte every 50 ms (20 bytes a second, below the pace of 1000),
// and tells whether the server closed the connection before the body was through.
bool cut_while_trickling(const tcp::endpoint& at, const std::string& head, std::size_t length) {
    Client client(at);
    boost::asio::write(client.socket(), boost::asio::buffer(head));
    for (std::size_t i = 0; i < length; ++i) {
        boost::system::error_code ec;
        boost::asio::write(client.socket(), boost::asio::buffer("x", 1), ec);
        if (ec || closed_within(client.socket(), 50ms)) return true;
    }
    return false;
}

TEST_F(SlowPeers, Http1BodiesTrickledInAreCutOnceTheGraceIsOver) {
    struct Case {
        const char* what;
        std::string head;
    } cases[] = {
        {"a request body", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 400\r\n\r\n"},
        {"a chunked body",
         "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n190\r\n"},
        {"a body below a mount", "POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Length: 400\r\n\r\n"},
        {"a WebSocket handshake with a body",
         "GET /ws?token=good HTTP/1.1\r\nHost: x\r\nConnection: upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Content-Length: 400\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(cut_while_trickling(server.endpoint(), c.head, 400));
    }
}

TEST_F(SlowPeers, Http2BodyTrickledInCostsOnlyItsStream) {
    // Beside the trickle, an answer the peer has not taken yet: it must survive the cut.
    H2Client client(server.endpoint(), 0);
    auto held = client.request("GET", "/hello");
    auto id = client.request("POST", "/echo", {}, "x", false);
    for (int i = 0; i < 400 && !client.reply(id).closed && !client.connection_ended(); ++i) {
        client.send_more(id, "x", false);
        client.pump_until([] { return false; }, 50ms);
    }
    EXPECT_TRUE(client.reply(id).closed);
    EXPECT_EQ(client.reply(id).reset, NGHTTP2_ENHANCE_YOUR_CALM);
    EXPECT_FALSE(client.connection_ended());
    client.open_windows(1 << 20);
    ASSERT_TRUE(client.pump_until([&] { return client.reply(held).closed; }));
    EXPECT_EQ(client.reply(held).body, "hello");
}

TEST_F(SlowPeers, BodiesThatKeepThePaceGoThrough) {
    // 3,000 bytes at about 4,000 a second, in pauses that last longer than the grace together.
    std::string body(3000, 'p');
    Client h1(server.endpoint());
    boost::asio::write(h1.socket(),
                       boost::asio::buffer(std::string(
                           "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3000\r\n\r\n")));
    for (std::size_t at = 0; at < body.size(); at += 200) {
        boost::asio::write(h1.socket(), boost::asio::buffer(body.data() + at, 200));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(h1.read_response().body(), "len=3000");

    H2Client h2(server.endpoint());
    auto id = h2.request("POST", "/echo", {}, body.substr(0, 200), false);
    for (std::size_t at = 200; at < body.size(); at += 200) {
        h2.pump_until([] { return false; }, 50ms);
        h2.send_more(id, body.substr(at, 200), at + 200 == body.size());
    }
    ASSERT_TRUE(h2.pump_until([&] { return h2.reply(id).closed; }));
    EXPECT_EQ(h2.reply(id).body, "len=3000");
}

}  // namespace
}  // namespace kuv::http::test
