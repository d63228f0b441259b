// HTTP/2 with prior knowledge on the same port, driven by curl and h2load: the same answers as
// HTTP/1.1, the body limit, streamed bodies and many streams on one connection.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_client.hpp"
#include "test_routes.hpp"

namespace kuv::http::test {
namespace {

// Skipping in SetUp() keeps the test body from running when curl is missing; TearDown() still runs
// and finds no files to remove.
class Http2 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_program("curl")) GTEST_SKIP() << "curl is not installed";
    }
    // Runs before the members are destroyed, so a producer still held at the gate is let go before
    // the server stops, even when a failed assertion left the test early.
    ~Http2() override { gate.release(); }

    // A file of `size` bytes for an upload, removed with the fixture.
    std::string body_file(std::size_t size) {
        // Size and process id keep test processes running side by side apart. Two calls with the
        // same size share one file, and removing it a second time does no harm.
        auto path = std::filesystem::temp_directory_path() /
                    ("kuv-http2-body-" + std::to_string(size) + "-" + std::to_string(::getpid()));
        // The temporary stream closes at the end of this statement, so the file is complete before
        // curl reads it.
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        files.push_back(path);
        return path.string();
    }

    Hooks hooks;
    // An alias into `hooks`, which must therefore be declared first. The server comes after both
    // and so is destroyed before them.
    Gate& gate = hooks.sse;
    RunningServer server{test_routes(hooks)};
    std::vector<std::filesystem::path> files;

  public:
    void TearDown() override {
        for (const auto& f : files) std::filesystem::remove(f);
    }
};

// The HTTP/1.1 answer serves as the expected value, so a route may change what it says without
// touching this table, as long as both protocols agree.
TEST_F(Http2, AnswersAsHttp1Does) {
    struct Case {
        const char* target;
        std::vector<std::string> args;
        bool head = false;
    } cases[] = {
        {"/hello", {}},
        {"/echo-body",
         {"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", "{\"a\":1}"}},
        {"/hello", {"-I"}, true},
        {"/hello", {"-X", "DELETE"}},
        {"/things/g", {}},
        {"/things/67e5504410b1426f9247bb680e5fe0c8", {}},
        {"/nowhere/else", {"-X", "POST"}},
        {"/mcp/x/y", {"-X", "PUT"}},
        {"/throw", {}},
        {"/no-content", {}},
        {"/sse-now", {}},
        {"/cookie", {"-H", "Cookie: a=1; kuv_session=tok"}},
        {"/ws?token=bad", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        CurlResult h1 = curl(server.url(c.target), false, c.args);
        CurlResult h2 = curl(server.url(c.target), true, c.args);
        EXPECT_EQ(h1.http_version, "1.1");
        EXPECT_EQ(h2.http_version, "2");
        // Two requests that both got no answer would agree as well, so a zero status is ruled out.
        EXPECT_NE(h1.status, 0);
        EXPECT_EQ(h2.status, h1.status);
        // With -I curl prints the headers as its output, and their form differs between the
        // protocols.
        if (!c.head) {
            EXPECT_EQ(h2.body, h1.body);
        }
        for (const char* name : {"content-type", "content-length", "allow", "location"}) {
            EXPECT_EQ(h2.header(name), h1.header(name)) << name;
        }
    }
}

TEST_F(Http2, RefusesWebSocketUpgrades) {
    CurlResult r = curl(server.url("/ws?token=good"), true);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "WebSocket upgrade needs HTTP/1.1");
}

// Over HTTP/2 curl sends :authority in place of a Host field, so the handler sees a host only if
// the server takes it from there. The port is read from the running server.
TEST_F(Http2, HostComesFromTheAuthority) {
    CurlResult r = curl(server.url("/mcp"), true);
    EXPECT_EQ(r.body, "mcp GET / host=127.0.0.1:" + std::to_string(server.endpoint().port()) +
                          " remote=127.0.0.1");
}

TEST_F(Http2, EnforcesTheBodyLimit) {
    std::string at_limit = body_file(kBodyLimit);
    // One byte past the limit, 2,097,153 against 2,097,152, so the pair pins the exact boundary.
    std::string over = body_file(kBodyLimit + 1);
    // With a declared length (checked on the headers) ...
    CurlResult ok = curl(server.url("/echo"), true, {"-X", "PUT", "--data-binary", "@" + at_limit});
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "len=2097152");
    CurlResult refused =
        curl(server.url("/echo"), true, {"-X", "PUT", "--data-binary", "@" + over});
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.body, "Failed to buffer the request body: length limit exceeded");
    // ... and without one (counted as the data arrives).
    CurlResult streamed_ok = curl(server.url("/echo"), true, {"-T", "-"}, at_limit);
    // "-T -" uploads standard input, fed here from the file, so curl has no length to declare.
    EXPECT_EQ(streamed_ok.body, "len=2097152");
    CurlResult streamed_over = curl(server.url("/echo"), true, {"-T", "-"}, over);
    EXPECT_EQ(streamed_over.status, 413);
    // Over HTTP/1.1 a chunked upload of the same size is refused the same way.
    EXPECT_EQ(curl(server.url("/echo"), false, {"-T", "-"}, over).status, 413);
}

TEST_F(Http2, StreamsEventsAsTheyAreWritten) {
    // -N stops curl from buffering its output, without which the first event could sit in curl
    // while the test waits for it. The -w text follows the body once the transfer ends.
    std::string cmd =
        "curl -sSN --http2-prior-knowledge -w '\\n%{http_version}\\n' '" + server.url("/sse") + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 256> line;
    std::string seen;
    // The first event arrives while the producer still holds the second back.
    while (seen.find("data: 1\n\n") == std::string::npos && std::fgets(line.data(), line.size(), p))
        seen += line.data();
    // fgets stops at each newline, so the event takes two reads: its data line, then the blank
    // line that completes it.
    EXPECT_EQ(seen, "data: 1\n\n");
    // Only now may the second event be written. Released any earlier, the gate would let a server
    // that buffers the whole body pass as well.
    gate.release();
    while (std::fgets(line.data(), line.size(), p)) seen += line.data();
    ::pclose(p);
    // After the second event's blank line come the newline and the "2" that -w adds, which shows
    // that the stream ended and ran over HTTP/2.
    EXPECT_EQ(seen, "data: 1\n\nevent: last\ndata: 2\n\n\n2\n");
}

// A producer that fails part-way resets its stream: curl reports the body as not ended cleanly.
TEST_F(Http2, AnAbortedStreamIsReset) {
    // The body is thrown away and errors join the output, so what is read is curl's message and
    // then its exit code, echoed by the shell.
    std::string cmd = "curl -sS --http2-prior-knowledge -o /dev/null '" +
                      server.url("/sse-broken") + "' 2>&1; echo \"exit=$?\"";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 512> line;
    std::string seen;
    while (std::fgets(line.data(), line.size(), p)) seen += line.data();
    ::pclose(p);
    EXPECT_EQ(seen.find("exit=0"), std::string::npos) << seen;
    EXPECT_NE(seen.find("exit=92"), std::string::npos) << seen;  // HTTP/2 stream error
}

TEST_F(Http2, ServesManyStreamsOnOneConnection) {
    if (!have_program("h2load")) GTEST_SKIP() << "h2load is not installed";
    // 400 requests over two connections with up to 20 streams open on each, so at most 40 are
    // under way at once.
    std::string cmd = "h2load -n 400 -c 2 -m 20 '" + server.url("/hello") + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    std::array<char, 512> line;
    while (std::fgets(line.data(), line.size(), p)) out += line.data();
    ::pclose(p);
    EXPECT_NE(out.find("400 succeeded, 0 failed"), std::string::npos) << out;
    // h2load counts 3xx answers as succeeded too, so this line is what proves that all 400 were
    // 2xx.
    EXPECT_NE(out.find("status codes: 400 2xx"), std::string::npos) << out;
}

}  // namespace
}  // namespace kuv::http::test
