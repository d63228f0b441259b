// HTTP/1.1 requests over the limits the parser holds whole: the head, the trailers of a chunked
// body and a chunk's size line. Each is refused with 431 and ends only its own connection.
#include <gtest/gtest.h>

#include <string>

#include <boost/asio/write.hpp>

#include "test_client.hpp"
#include "test_routes.hpp"

namespace kuv::http::test {
namespace {

class Http1Limits : public ::testing::Test {
  protected:
    // Declared before the server, whose initializer uses it.
    Hooks hooks;
    RunningServer server{test_routes(hooks)};
};

// Both arguments go in verbatim: each field in `head_fields` brings its own CRLF, and `chunks`
// must include the closing zero-size chunk.
std::string chunked(const std::string& head_fields, const std::string& chunks) {
    return "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n" + head_fields +
           "\r\n" + chunks;
}

// "abc" in one chunk, then the trailer section.
std::string with_trailers(const std::string& trailers, const std::string& head_fields = {}) {
    // The zero-size chunk opens the trailer section and the last CRLF closes it, so empty
    // `trailers` still make a valid request.
    return chunked(head_fields, "3\r\nabc\r\n0\r\n" + trailers + "\r\n");
}

TEST_F(Http1Limits, TrailersAndChunkLinesShareTheHeaderLimit) {
    std::string many;
    // Each line has at most 11 bytes, but together they come to 208,890, so only a limit on the
    // sum can refuse them.
    for (int i = 0; i < 20'000; ++i) many += "t" + std::to_string(i) + ": v\r\n";
    struct Case {
        const char* what;
        std::string raw;
        unsigned status;
    } cases[] = {
        {"a small trailer", with_trailers("X-Sum: 1\r\n"), 200},
        {"a trailer of 60,000 bytes", with_trailers("X-Big: " + std::string(60'000, 'a') + "\r\n"),
         200},
        {"a trailer value of 65,534 bytes",
         with_trailers("X-Big: " + std::string(65'534, 'a') + "\r\n"), 431},
        {"a trailer value of 200,000 bytes",
         with_trailers("X-Big: " + std::string(200'000, 'a') + "\r\n"), 431},
        {"20,000 small trailers", with_trailers(many), 431},
        {"head and trailers over the limit together",
         with_trailers("X-Tail: " + std::string(30'000, 't') + "\r\n",
                       "X-Head: " + std::string(40'000, 'h') + "\r\n"),
         431},
        {"a chunk size line of 200,000 bytes",
         chunked("", "3;" + std::string(200'000, 'e') + "\r\nabc\r\n0\r\n\r\n"), 431},
    };
    // A refusal closes its connection, so each case opens a new one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Client client(server.endpoint());
        // The whole request is written before the answer is read. A server that closed with input
        // still unread could reset the connection and lose the 431, so the large cases also check
        // that the refusal arrives.
        boost::asio::write(client.socket(), boost::asio::buffer(c.raw));
        auto res = client.read_response();
        EXPECT_EQ(res.result_int(), c.status);
        if (c.status == 200) {
            // Trailers do not count towards the body: only "abc" is measured.
            EXPECT_EQ(res.body(), "len=3");
        } else {
            EXPECT_EQ(res.body(), "Request header fields too large");
            EXPECT_TRUE(client.closed_by_peer());
        }
    }
    // The refusals ended their own connections only.
    EXPECT_EQ(Client(server.endpoint()).send(bhttp::verb::get, "/hello").body(), "hello");
}

// Here the head alone is too large, with no body or trailers, so the refusal has to come before
// any handler's answer.
TEST_F(Http1Limits, AHeadOverTheLimitIs431) {
    Client client(server.endpoint());
    std::string raw =
        "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70'000, 'a') + "\r\n\r\n";
    boost::asio::write(client.socket(), boost::asio::buffer(raw));
    auto res = client.read_response();
    EXPECT_EQ(res.result(), bhttp::status::request_header_fields_too_large);
    EXPECT_TRUE(client.closed_by_peer());
}

}  // namespace
}  // namespace kuv::http::test
