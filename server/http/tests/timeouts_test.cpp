// Connections that take too long are closed: a head that does not arrive, a body that stalls, a
// peer that takes no answer, a kept-alive connection left idle. Handlers, streamed answers and
// WebSocket sessions take as long as they take. The server runs with short timeouts; every test
// waits for an outcome with a generous bound instead of timing anything.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "h2_client.hpp"
#include "test_client.hpp"
#include "test_routes.hpp"

namespace kuv::http::test {
namespace {

using namespace std::chrono_literals;

// The longest a case waits for the server to close a connection it must close.
constexpr auto kCloseBound = 10s;
// Longer than every timeout below, for the cases that must outlive them.
constexpr auto kOutlast = 1500ms;

ServerOptions short_timeouts() {
    ServerOptions o{2, 4};
    o.timeouts = {.head = 300ms, .stall = 300ms, .idle = 600ms};
    return o;
}

class Timeouts : public ::testing::Test {
  protected:
    Hooks hooks;
    RunningServer server{test_routes(hooks), short_timeouts()};
    ~Timeouts() override {
        hooks.sse.release();
        hooks.slow.release();
    }

    void send(Client& c, const std::string& raw) {
        boost::asio::write(c.socket(), boost::asio::buffer(raw));
    }
};

TEST_F(Timeouts, Http1HeadMustArriveInTime) {
    struct Case {
        const char* what;
        std::string sent;
    } cases[] = {
        {"nothing", ""},
        {"part of a head", "GET /hello HTTP/1.1\r\nHost: x\r\n"},
        {"a second head after a first answer", "GET /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /he"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Client client(server.endpoint());
        send(client, c.sent);
        EXPECT_TRUE(closed_within(client.socket(), kCloseBound));
    }
}

TEST_F(Timeouts, Http1HeadSentByteByByteIsCut) {
    // Each byte comes well within the stall time; the head as a whole does not.
    Client client(server.endpoint());
    std::string head = "GET /hello HTTP/1.1\r\nX-Slow: " + std::string(400, 'a');
    bool closed = false;
    for (char ch : head) {
        boost::system::error_code ec;
        boost::asio::write(client.socket(), boost::asio::buffer(&ch, 1), ec);
        if (ec) {
            closed = true;
            break;
        }
        if (closed_within(client.socket(), 50ms)) {
            closed = true;
            break;
        }
    }
    EXPECT_TRUE(closed);
}

TEST_F(Timeouts, Http1BodyMustNotStall) {
    Client client(server.endpoint());
    send(client, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_TRUE(closed_within(client.socket(), kCloseBound));

    Client chunked(server.endpoint());
    send(chunked,
         "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
    EXPECT_TRUE(closed_within(chunked.socket(), kCloseBound));
}

TEST_F(Timeouts, Http1IdleKeptAliveConnectionIsClosed) {
    Client client(server.endpoint());
    EXPECT_EQ(client.send(bhttp::verb::get, "/hello").body(), "hello");
    EXPECT_TRUE(closed_within(client.socket(), kCloseBound));
}

TEST_F(Timeouts, Http1PeerThatTakesNoAnswerIsCut) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.open(tcp::v4());
    socket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
    socket.connect(server.endpoint());
    std::string get = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(get));
    // Once the answer has begun, stop reading for longer than the server waits on a stalled send.
    pollfd p{socket.native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    std::this_thread::sleep_for(kOutlast);
    std::size_t got = 0;
    EXPECT_TRUE(closed_within(socket, kCloseBound, &got));
    EXPECT_LT(got, std::size_t{8 << 20}) << "the whole answer went out";
}

TEST_F(Timeouts, Http1HandlersStreamsAndWebSocketsTakeTheirTime) {
    // A slow handler.
    Client slow(server.endpoint());
    send(slow, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(kOutlast);
    hooks.slow.release();
    EXPECT_EQ(slow.read_response().body(), "slow");

    // A streamed answer between two events.
    Client sse(server.endpoint());
    send(sse, "GET /sse HTTP/1.1\r\nHost: x\r\n\r\n");
    bhttp::response_parser<bhttp::string_body> parser;
    bhttp::read_header(sse.socket(), sse.buffer(), parser);
    while (parser.get().body().find("data: 1\n\n") == std::string::npos)
        bhttp::read_some(sse.socket(), sse.buffer(), parser);
    std::this_thread::sleep_for(kOutlast);
    hooks.sse.release();
    bhttp::read(sse.socket(), sse.buffer(), parser);
    EXPECT_EQ(parser.get().body(), "data: 1\n\nevent: last\ndata: 2\n\n");

    // A quiet WebSocket session.
    boost::asio::io_context io;
    boost::beast::websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(server.endpoint());
    ws.handshake("127.0.0.1", "/ws?token=good");
    std::this_thread::sleep_for(kOutlast);
    ws.write(boost::asio::buffer(std::string("hi")));
    boost::beast::flat_buffer buf;
    ws.read(buf);
    EXPECT_EQ(boost::beast::buffers_to_string(buf.data()), "echo:hi");
}

TEST_F(Timeouts, Http2IdleConnectionIsClosed) {
    H2Client client(server.endpoint());
    auto id = client.request("GET", "/hello");
    ASSERT_TRUE(client.pump_until([&] { return client.reply(id).closed; }));
    EXPECT_EQ(client.reply(id).body, "hello");
    EXPECT_TRUE(client.pump_until([&] { return client.connection_ended(); }, kCloseBound));
    EXPECT_TRUE(client.goaway());
    EXPECT_EQ(client.goaway_code(), NGHTTP2_NO_ERROR);
}

TEST_F(Timeouts, Http2BodyMustNotStall) {
    H2Client client(server.endpoint());
    client.request("POST", "/echo", {}, "abc", false);
    EXPECT_TRUE(client.pump_until([&] { return client.connection_ended(); }, kCloseBound));
    EXPECT_TRUE(client.goaway());
}

TEST_F(Timeouts, Http2HeaderBlockMustBeFinishedInTime) {
    // The preface, empty settings, and a HEADERS frame that promises a CONTINUATION which never
    // comes.
    Client client(server.endpoint());
    std::string raw = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    raw += std::string("\0\0\0\x04\0\0\0\0\0", 9);
    raw += std::string("\0\0\x01\x01\0\0\0\0\x01\x82", 10);  // ":method: GET", no END_HEADERS
    send(client, raw);
    EXPECT_TRUE(closed_within(client.socket(), kCloseBound));
}

TEST_F(Timeouts, Http2HandlersAndStreamsTakeTheirTime) {
    H2Client client(server.endpoint());
    auto slow = client.request("GET", "/slow");
    auto sse = client.request("GET", "/sse");
    ASSERT_TRUE(client.pump_until(
        [&] { return client.reply(sse).body.find("data: 1\n\n") != std::string::npos; }));
    std::this_thread::sleep_for(kOutlast);
    hooks.slow.release();
    ASSERT_TRUE(client.pump_until([&] { return client.reply(slow).closed; }));
    EXPECT_EQ(client.reply(slow).body, "slow");
    // The event stream is still open after the answer went out and time passed again.
    std::this_thread::sleep_for(kOutlast);
    hooks.sse.release();
    ASSERT_TRUE(client.pump_until([&] { return client.reply(sse).closed; }));
    EXPECT_EQ(client.reply(sse).body, "data: 1\n\nevent: last\ndata: 2\n\n");
}

}  // namespace
}  // namespace kuv::http::test
