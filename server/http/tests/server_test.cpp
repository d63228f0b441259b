// The listener over HTTP/1.1, seen from a client: keep-alive, HEAD, the body limit, streamed
// bodies, handler failures and WebSocket upgrades.
#include <gtest/gtest.h>

#include <string>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "test_client.hpp"
#include "test_routes.hpp"

namespace kuv::http::test {
namespace {

namespace websocket = boost::beast::websocket;

// Runs a live server for each test and talks to it over real sockets. Most tests use one Client
// and send several requests on its connection, so bytes left over from one answer would spoil the
// next; others write raw bytes to check the exact framing, and the WebSocket tests use Beast's own
// stream as the peer. The hooks are declared before the server because its routes are built from
// them, and so they also outlive it. The destructor body runs before any member is destroyed, so a
// producer still held at the gate after a failed test is let go while the server still stands.
class Http1 : public ::testing::Test {
  protected:
    Hooks hooks;
    // A reference into hooks, so it must stay declared after them.
    Gate& gate = hooks.sse;
    RunningServer server{test_routes(hooks)};
    ~Http1() override { gate.release(); }
};

TEST_F(Http1, KeepsOneConnectionForManyRequests) {
    Client c(server.endpoint());
    auto hello = c.send(bhttp::verb::get, "/hello");
    EXPECT_EQ(hello.result(), bhttp::status::ok);
    EXPECT_EQ(hello.body(), "hello");
    EXPECT_EQ(hello[bhttp::field::content_type], "text/plain; charset=utf-8");

    auto echo = c.send(bhttp::verb::post, "/echo-body", "{\"a\":1}",
                       {{"Content-Type", "application/json"}});
    EXPECT_EQ(echo.body(), "{\"a\":1}");
    EXPECT_EQ(echo[bhttp::field::content_type], "application/json");

    // HEAD: the GET's status and headers, no body.
    auto head = c.send(bhttp::verb::head, "/hello");
    EXPECT_EQ(head.result(), bhttp::status::ok);
    EXPECT_EQ(head[bhttp::field::content_length], "5");
    EXPECT_TRUE(head.body().empty());

    auto spa = c.send(bhttp::verb::post, "/settings");
    EXPECT_EQ(spa.result(), bhttp::status::ok);
    EXPECT_EQ(spa[bhttp::field::content_type], "text/html; charset=utf-8");

    // HEAD is in the Allow list beside GET because the GET handler answers it too.
    auto wrong = c.send(bhttp::verb::delete_, "/hello");
    EXPECT_EQ(wrong.result(), bhttp::status::method_not_allowed);
    EXPECT_EQ(wrong[bhttp::field::allow], "GET, HEAD");
    EXPECT_TRUE(wrong.body().empty());

    // The handler sees the path with the mount's prefix taken off: /mcp/sessions/1 arrives as
    // /sessions/1.
    auto mcp = c.send(bhttp::verb::patch, "/mcp/sessions/1");
    EXPECT_EQ(mcp.body(), "mcp PATCH /sessions/1 host=127.0.0.1 remote=127.0.0.1");

    auto none = c.send(bhttp::verb::get, "/no-content");
    EXPECT_EQ(none.result(), bhttp::status::no_content);
    EXPECT_TRUE(none.body().empty());
    // A 204 ends with its header, and HTTP forbids a Content-Length on it.
    EXPECT_EQ(none.count(bhttp::field::content_length), 0u);

    // Reuses the connection after answers without a body: a stray byte from one of them would be
    // read as the start of this answer.
    auto after = c.send(bhttp::verb::get, "/hello");
    EXPECT_EQ(after.body(), "hello");
    EXPECT_TRUE(after.keep_alive());
}

TEST_F(Http1, ClosesWhenTheClientAsks) {
    Client c(server.endpoint());
    auto res = c.send(bhttp::verb::get, "/hello", {}, {{"Connection", "close"}});
    EXPECT_EQ(res.body(), "hello");
    EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(Http1, PathValuesAreCheckedByTheExtractor) {
    Client c(server.endpoint());
    // The id goes in with capitals and comes back in lower case, so the handler answers with the
    // parsed value, not with the text of the path.
    auto ok = c.send(bhttp::verb::get, "/things/67E55044-10B1-426F-9247-BB680E5FE0C8");
    EXPECT_EQ(ok.body(), "id=67e55044-10b1-426f-9247-bb680e5fe0c8");
    auto bad = c.send(bhttp::verb::get, "/things/g");
    EXPECT_EQ(bad.result(), bhttp::status::bad_request);
    // The position counts from one: `g` is the first character of the value.
    EXPECT_EQ(bad.body(), "Invalid URL: UUID parsing failed: invalid character: found `g` at 1");
}

TEST_F(Http1, AFailingHandlerAnswers500AndTheConnectionGoesOn) {
    Client c(server.endpoint());
    auto res = c.send(bhttp::verb::get, "/throw");
    EXPECT_EQ(res.result(), bhttp::status::internal_server_error);
    EXPECT_EQ(c.send(bhttp::verb::get, "/hello").body(), "hello");
}

TEST_F(Http1, BodiesUpToTheLimitPass) {
    Client c(server.endpoint());
    // The limit itself is still allowed: 2097152 bytes is 2 * 1024 * 1024, and only one more is
    // refused below.
    auto res = c.send(bhttp::verb::put, "/echo", std::string(kBodyLimit, 'x'));
    EXPECT_EQ(res.result(), bhttp::status::ok);
    EXPECT_EQ(res.body(), "len=2097152");
    // Chunked bodies count the same way.
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, "/echo", 11};
    req.set(bhttp::field::host, "127.0.0.1");
    // A chunked request declares no length, so the server has to count the data as it arrives. The
    // chunk framing is not counted, or this body of exactly the limit would be refused.
    req.chunked(true);
    req.body() = std::string(kBodyLimit, 'x');
    bhttp::write(c.socket(), req);
    EXPECT_EQ(c.read_response().body(), "len=2097152");
}

TEST_F(Http1, ALongerDeclaredBodyIs413) {
    Client c(server.endpoint());
    auto res = c.send(bhttp::verb::put, "/echo", std::string(kBodyLimit + 1, 'x'));
    EXPECT_EQ(res.result(), bhttp::status::payload_too_large);
    EXPECT_EQ(res.body(), "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(res[bhttp::field::content_type], "text/plain; charset=utf-8");
    // The connection is not kept after this refusal; body bytes still unread on it could otherwise
    // be taken for the next request.
    EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(Http1, ALongerChunkedBodyIs413) {
    Client c(server.endpoint());
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, "/echo", 11};
    req.set(bhttp::field::host, "127.0.0.1");
    req.chunked(true);
    req.body() = std::string(kBodyLimit + 1, 'x');
    // No length warns the server here, so it can refuse only once it has counted past the limit.
    // This overload of write throws on an error, so a connection reset while the body is being
    // sent fails the test too.
    bhttp::write(c.socket(), req);
    auto res = c.read_response();
    EXPECT_EQ(res.result(), bhttp::status::payload_too_large);
}

TEST_F(Http1, ExpectContinueIsAnsweredBeforeTheBody) {
    Client c(server.endpoint());
    std::string head =
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n";
    // Only the header goes out. A server that waited for the body before answering would leave
    // both sides waiting for each other.
    boost::asio::write(c.socket(), boost::asio::buffer(head));
    auto go_on = c.read_response(true);
    EXPECT_EQ(go_on.result(), bhttp::status::continue_);
    boost::asio::write(c.socket(), boost::asio::buffer(std::string("abc")));
    EXPECT_EQ(c.read_response().body(), "len=3");

    // Too long: refused at once, the body is never asked for.
    head =
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2097153\r\nExpect: 100-continue\r\n\r\n";
    // 2097153 is one byte over the limit. No body byte is ever sent, so the refusal can rest only
    // on the declared length.
    boost::asio::write(c.socket(), boost::asio::buffer(head));
    EXPECT_EQ(c.read_response().result(), bhttp::status::payload_too_large);
}

TEST_F(Http1, StreamsEventsAsTheyAreWritten) {
    Client c(server.endpoint());
    bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/sse", 11};
    req.set(bhttp::field::host, "x");
    bhttp::write(c.socket(), req);

    bhttp::response_parser<bhttp::string_body> parser;
    // Reads the header alone, since a read of the whole answer would wait for an event that the
    // gate holds back. The later reads must use the same buffer, which may already hold bytes that
    // follow the header.
    bhttp::read_header(c.socket(), c.buffer(), parser);
    EXPECT_EQ(parser.get()[bhttp::field::content_type], "text/event-stream");
    EXPECT_TRUE(parser.get().chunked());
    // The first event arrives while the producer still holds the second back.
    while (parser.get().body().find("data: 1\n\n") == std::string::npos) {
        // Ends the test if the stream finishes without the first event, where the loop would
        // otherwise find nothing more to read.
        ASSERT_FALSE(parser.is_done());
        bhttp::read_some(c.socket(), c.buffer(), parser);
    }
    // Equality, not just a match: nothing of the second event may have come through before the
    // gate opens.
    EXPECT_EQ(parser.get().body(), "data: 1\n\n");
    gate.release();
    bhttp::read(c.socket(), c.buffer(), parser);
    EXPECT_EQ(parser.get().body(), "data: 1\n\nevent: last\ndata: 2\n\n");

    // The connection is still usable after the stream ended.
    EXPECT_EQ(c.send(bhttp::verb::get, "/hello").body(), "hello");
}

TEST_F(Http1, HeadOfAStreamHasNoBody) {
    Client c(server.endpoint());
    auto res = c.send(bhttp::verb::head, "/sse-now");
    EXPECT_EQ(res.result(), bhttp::status::ok);
    EXPECT_TRUE(res.body().empty());
    // The GET on the same connection shows what HEAD left out, and that no chunk of it was left on
    // the wire.
    EXPECT_EQ(c.send(bhttp::verb::get, "/sse-now").body(), "data: a\n\ndata: b\n\ndata: c\n\n");
}

// A body the handler finished before returning goes out as one chunk and the last chunk, the bytes
// of any streamed answer, and the connection stays usable.
TEST_F(Http1, AFinishedStreamIsOneChunk) {
    Client c(server.endpoint());
    for (int round = 0; round < 2; ++round) {
        boost::asio::write(c.socket(),
                           boost::asio::buffer(std::string_view("GET /sse-now HTTP/1.1\r\n"
                                                                "Host: x\r\n\r\n")));
        std::string wire;
        // The delimiter starts with the line break that closes the data chunk, followed by the
        // empty last chunk. read_until may read past its delimiter, but the next request is not
        // sent yet, so the string holds this one answer.
        boost::asio::read_until(c.socket(), boost::asio::dynamic_buffer(wire), "\r\n0\r\n\r\n");
        // The chunk size is hexadecimal: three events of 9 bytes each make 27, which is 1b.
        EXPECT_EQ(wire,
                  "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n"
                  "1b\r\ndata: a\n\ndata: b\n\ndata: c\n\n\r\n0\r\n\r\n");
    }
}

// A producer that fails part-way: the connection ends before the last chunk, so the client never
// takes the part for the whole.
TEST_F(Http1, AnAbortedStreamEndsWithoutItsLastChunk) {
    Client c(server.endpoint());
    boost::asio::write(c.socket(),
                       boost::asio::buffer(std::string_view("GET /sse-broken HTTP/1.1\r\n"
                                                            "Host: x\r\n\r\n")));
    std::string wire;
    boost::system::error_code ec;
    boost::asio::read(c.socket(), boost::asio::dynamic_buffer(wire), ec);
    // End of file means an orderly close; a reset would give another error.
    EXPECT_EQ(ec, boost::asio::error::eof);
    EXPECT_TRUE(wire.starts_with("HTTP/1.1 200 OK\r\n")) << wire;
    // The 200 has already gone out when the producer fails, so the missing last chunk is what
    // tells the client that the body is incomplete.
    EXPECT_EQ(wire.find("\r\n0\r\n\r\n"), std::string::npos) << wire;
}

TEST_F(Http1, WebSocketRefusalsAreOrdinaryAnswers) {
    Client c(server.endpoint());
    std::vector<std::pair<std::string, std::string>> upgrade{
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    // The upgrade headers are complete, so the 401 comes from the token and arrives as plain HTTP,
    // without a switch of protocol.
    auto refused = c.send(bhttp::verb::get, "/ws?token=bad", {}, upgrade);
    EXPECT_EQ(refused.result(), bhttp::status::unauthorized);
    EXPECT_TRUE(refused.body().empty());

    auto plain = c.send(bhttp::verb::get, "/ws?token=good");
    EXPECT_EQ(plain.result(), bhttp::status::bad_request);
    EXPECT_EQ(plain.body(), "WebSocket upgrade needs the header `Connection: upgrade`");

    auto wrong_version = upgrade;
    // Index 2 is Sec-WebSocket-Version, so the order of the list above matters. The answer to the
    // unsupported version names the one the server speaks, 13.
    wrong_version[2].second = "8";
    auto old = c.send(bhttp::verb::get, "/ws?token=good", {}, wrong_version);
    EXPECT_EQ(old.result(), bhttp::status::bad_request);
    EXPECT_EQ(old[bhttp::field::sec_websocket_version], "13");

    EXPECT_EQ(c.send(bhttp::verb::delete_, "/ws").result(), bhttp::status::method_not_allowed);
}

TEST_F(Http1, WebSocketSessionEchoesAndCloses) {
    boost::asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(server.endpoint());
    websocket::response_type upgraded;
    // This overload hands back the server's answer, so that its headers can be checked.
    ws.handshake(upgraded, "127.0.0.1", "/ws?token=good");
    EXPECT_EQ(upgraded.result(), bhttp::status::switching_protocols);
    // Like every other answer, the upgrade names no server software.
    EXPECT_EQ(upgraded.count(bhttp::field::server), 0u);

    ws.text(true);
    ws.write(boost::asio::buffer(std::string("hi")));
    boost::beast::flat_buffer buf;
    ws.read(buf);
    EXPECT_TRUE(ws.got_text());
    EXPECT_EQ(boost::beast::buffers_to_string(buf.data()), "echo:hi");

    // A ping is answered while the session reads.
    bool ponged = false;
    ws.control_callback([&](websocket::frame_type kind, std::string_view) {
        if (kind == websocket::frame_type::pong) ponged = true;
    });
    // Beast calls the control callback only from within a read, so the pong is noticed while the
    // next echo is being read. The ping goes out before "again", so its pong is due ahead of that
    // echo.
    ws.ping({});
    // A read appends to the buffer; without clearing, the next check would see
    // "echo:hiecho:again".
    buf.clear();
    ws.write(boost::asio::buffer(std::string("again")));
    ws.read(buf);
    EXPECT_TRUE(ponged);
    EXPECT_EQ(boost::beast::buffers_to_string(buf.data()), "echo:again");

    // The server closes with the handshake when the session asks.
    ws.write(boost::asio::buffer(std::string("close-me")));
    buf.clear();
    ws.read(buf);
    EXPECT_EQ(boost::beast::buffers_to_string(buf.data()), "bye");
    boost::system::error_code ec;
    buf.clear();
    // The close frame shows up as an error from read, and the overload without an error code would
    // throw it. Beast has answered the frame by then and keeps its code in reason().
    ws.read(buf, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(ws.reason().code, websocket::close_code::normal);
}

TEST_F(Http1, WebSocketClientCloseEndsTheSession) {
    boost::asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(server.endpoint());
    ws.handshake("127.0.0.1", "/ws?token=good");
    ws.close(websocket::close_code::going_away);  // waits for the server's close frame
    // close() throws if the closing handshake fails, so reaching this line is part of the check.
    EXPECT_FALSE(ws.is_open());
}

TEST_F(Http1, WebSocketSessionPushesWhileItWatchesForTheClose) {
    boost::asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(server.endpoint());
    ws.handshake("127.0.0.1", "/ws-events");
    for (int i = 1; i <= 3; ++i) {
        // A new buffer for each message keeps the events from running together. The client sends
        // nothing in this loop: the session pushes unasked.
        boost::beast::flat_buffer buf;
        ws.read(buf);
        EXPECT_EQ(boost::beast::buffers_to_string(buf.data()), "event " + std::to_string(i));
    }
    // The session's reader answers the close; its writer is idle and gets cancelled.
    ws.close(websocket::close_code::normal);
    EXPECT_FALSE(ws.is_open());
}

TEST_F(Http1, WebSocketSessionNoticesAGonePeer) {
    {
        boost::asio::io_context io;
        websocket::stream<tcp::socket> ws(io);
        ws.next_layer().connect(server.endpoint());
        ws.handshake("127.0.0.1", "/ws-flood");
        boost::beast::flat_buffer buf;
        ws.read(buf);  // the session is sending
    }                  // the TCP connection drops without a close frame
    // Waits outside the block, because the socket closes only when the stream is destroyed at its
    // end.
    EXPECT_TRUE(hooks.peer_gone.wait());
}

}  // namespace
}  // namespace kuv::http::test
