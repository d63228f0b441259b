// Peers that read or write slowly, or never finish, against the real binary with small limits
// (KUV_LIMITS): a steady slow reader gets a whole export over either protocol, however long its
// pieces; the rows of a long block list kept for a reader that takes nothing count against the
// server's budget for such answers; a WebSocket message that is too long or never finished ends
// its connection; a request body too slow is answered 408; an HTTP/1.0 request with
// Transfer-Encoding ends its connection after its answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "board_rows.hpp"
#include "live_server.hpp"
#include "raw_answer.hpp"

namespace kuv::testing {
namespace {

using namespace std::chrono_literals;

// One TCP connection spoken raw; every wait is bounded.
class Peer {
  public:
    // With `receive_buffer`, the system holds no more than about that much of what the server
    // sends ahead of the reads.
    explicit Peer(std::uint16_t port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Peer() { ::close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool send(std::string_view bytes) {
        while (connected_ && !bytes.empty()) {
            auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return connected_;
    }

    // From now on the system may hold much more ahead of the reads.
    void widen_receive_buffer() {
        int size = 1 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }

    // Reads until `got` holds `marker`; false when the peer ends or stays silent first.
    bool read_until(std::string& got, std::string_view marker) {
        while (got.find(marker) == std::string::npos) {
            if (!read_some(got, 15s)) return false;
        }
        return true;
    }

    // Everything until the server ends the connection; false when it is still open after
    // `bound`.
    bool read_to_end(std::string& got, std::chrono::milliseconds bound) {
        auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (!read_some(got, left)) return !timed_out_;
        }
    }

  private:
    bool read_some(std::string& got, std::chrono::milliseconds wait) {
        timed_out_ = false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
            timed_out_ = true;
            return false;
        }
        char buf[65536];
        auto n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool timed_out_ = false;
};

// The stall time is 2 s, a third of what the export below takes at 1 MB/s, and long beside the
// pauses of a client that keeps to a rate in bursts. A body must average 4,096 bytes a second once
// 3 s have passed. Rows held for readers may take 10 MB.
class ReaderLimits : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new LiveServer(
            {}, {}, std::nullopt,
            {"KUV_LIMITS=stall_ms=2000,body_grace_ms=3000,body_rate=4096,answer_memory=10000000"});
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static LiveServer& server() { return *server_; }
    static Caller who(const std::string& name) {
        static int n = 0;
        return server().make_caller(name + "-" + std::to_string(++n));
    }
    static std::string authority() { return "127.0.0.1:" + std::to_string(server().port()); }

    static LiveServer* server_;
};
LiveServer* ReaderLimits::server_ = nullptr;

TEST_F(ReaderLimits,
       AnExportWithAPieceLongerThanTheStallTimeReachesASteadyReaderOverBothProtocols) {
    Caller alice = who("exporter");
    std::string board = create_board(server(), alice, "Long");
    // Control bytes are written as "\u0001": one note of about 6 MB of JSON, more than the
    // system buffers between the two ends hold, taken at 1 MB/s.
    std::string key = "export-" + alice.identity_id;
    insert_note(server(), board, 0, storage::NoteType::Text, key);
    write_blob(server(), key, std::string(1'000'000, '\x01'));

    for (const char* protocol : {"--http1.1", "--http2-prior-knowledge"}) {
        SCOPED_TRACE(protocol);
        int rc = 0;
        std::string out = run_capture(std::string("curl -s -S --limit-rate 1000K --max-time 60 ") +
                                          protocol + " -H 'Authorization: Bearer " + alice.token +
                                          "' " + server().base_url() + "/export",
                                      &rc);
        ASSERT_EQ(rc, 0) << "curl ended with " << rc << " after " << out.size() << " bytes";
        auto doc = nlohmann::json::parse(out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << out.size() << " bytes, not a whole document";
        EXPECT_EQ(doc.at("boards").at(0).at("notes").at(0).at("content").get<std::string>(),
                  std::string(1'000'000, '\x01'));
    }
}

TEST_F(ReaderLimits, TheRowsOfAListKeptForAReaderThatTakesNothingCountAgainstTheBudget) {
    Caller alice = who("outliner");
    std::string note = insert_note(server(), create_board(server(), alice, "Outline"));
    // 2,000 blocks of 3,000 bytes: about 8 MB of JSON and 7 MB of rows, more than the quarter of
    // the budget one identity may add to what it holds.
    auto made = server().db().run(
        storage::execute,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000), "
        "ids(i, h) AS (SELECT i, lower(hex(randomblob(16))) FROM n) "
        "INSERT INTO blocks (id, note_id, parent_block_id, position, block_type, content, "
        "created_at, updated_at) SELECT substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-4' || "
        "substr(h, 14, 3) || '-8' || substr(h, 18, 3) || '-' || substr(h, 21, 12), ?, NULL, i, "
        "'text', randomblob(3000), '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00' "
        "FROM ids",
        note);
    ASSERT_TRUE(made) << made.error().display();
    const std::string ask = "GET /notes/" + note + "/blocks HTTP/1.1\r\nHost: " + authority() +
                            "\r\nAuthorization: Bearer " + alice.token + "\r\n\r\n";

    // The first reader takes the head of its answer and then nothing: the rest of the rows
    // wait for it.
    Peer slow(server().port(), 4096);
    ASSERT_TRUE(slow.send(ask));
    std::string slow_got;
    ASSERT_TRUE(slow.read_until(slow_got, "\r\n\r\n"));
    ASSERT_EQ(status_of(slow_got), 200) << slow_got.substr(0, 200);

    {
        Peer second(server().port());
        ASSERT_TRUE(second.send(ask));
        std::string got;
        ASSERT_TRUE(second.read_until(got, "\r\n\r\n"));
        EXPECT_EQ(status_of(got), 503) << got.substr(0, 200);
        std::string head = got.substr(0, got.find("\r\n\r\n") + 2);
        for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_NE(head.find("\r\nretry-after: 5\r\n"), std::string::npos) << head;
    }

    // Once the first reader has taken its answer, the rows are given back and the same list
    // answers again, with the same bytes.
    std::string rest;
    slow.widen_receive_buffer();
    slow.read_until(rest, "\r\n0\r\n\r\n");
    auto fresh = server().get("/notes/" + note + "/blocks", alice.auth());
    ASSERT_EQ(fresh.status, 200);
    auto body_at = slow_got.find("\r\n\r\n") + 4;
    std::string chunked = slow_got.substr(body_at) + rest;
    std::string body;
    for (std::size_t at = 0;;) {
        std::size_t line = chunked.find("\r\n", at);
        ASSERT_NE(line, std::string::npos);
        std::size_t size = std::stoul(chunked.substr(at, line - at), nullptr, 16);
        if (size == 0) break;
        body += chunked.substr(line + 2, size);
        at = line + 2 + size + 2;
    }
    EXPECT_EQ(body, fresh.body);
    EXPECT_EQ(fresh.json().size(), 2000u);
}

// A WebSocket frame from the client (masked with a zero key) of a text message, `fin` when it is
// the message's last.
std::string client_frame(std::string_view payload, bool fin) {
    std::string f(1, static_cast<char>((fin ? 0x80 : 0x00) | 0x1));
    if (payload.size() < 126) {
        f += static_cast<char>(0x80 | payload.size());
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            f += static_cast<char>((payload.size() >> shift) & 0xFF);
    }
    f += std::string(4, '\0');
    f += payload;
    return f;
}

TEST_F(ReaderLimits, AWebSocketMessageTooLongOrNeverFinishedEndsItsConnection) {
    Caller alice = who("socket");
    struct Case {
        const char* what;
        std::size_t fragment;
    } cases[] = {
        {"a fragment of 100 kB, longer than a client of /ws needs", 100'000},
        {"100 bytes of a message whose last frame never comes", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Peer ws(server().port());
        ASSERT_TRUE(ws.send("GET /ws?token=" + server().device_token(alice) +
                            " HTTP/1.1\r\nHost: " + authority() +
                            "\r\nConnection: upgrade\r\nUpgrade: websocket\r\n"
                            "Sec-WebSocket-Version: 13\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
        std::string got;
        ASSERT_TRUE(ws.read_until(got, "\r\n\r\n"));
        ASSERT_EQ(status_of(got), 101) << got;
        // A short whole message is read and dropped; the connection stays.
        ASSERT_TRUE(ws.send(client_frame("hello", true)));
        ws.send(client_frame(std::string(c.fragment, 'a'), false));
        EXPECT_TRUE(ws.read_to_end(got, 10s)) << "still open after 10 s";
    }
}

TEST_F(ReaderLimits, ARequestBodyThatStallsOrFallsBelowThePaceIsAnswered408) {
    Caller alice = who("slow-body");
    const std::string head = "POST /notes HTTP/1.1\r\nHost: " + authority() +
                             "\r\nAuthorization: Bearer " + alice.token +
                             "\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
    struct Case {
        const char* what;
        int bytes;  // sent a byte every 200 ms, well within the stall time
    } cases[] = {
        {"a pause longer than the stall time", 1},
        {"a body steady but below 4,096 bytes a second", 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(server().port());
        ASSERT_TRUE(peer.send(head));
        for (int i = 0; i < c.bytes && peer.send("{"); ++i) std::this_thread::sleep_for(200ms);
        std::string got;
        EXPECT_TRUE(peer.read_to_end(got, 15s));
        EXPECT_EQ(status_of(got), 408) << got.substr(0, 200);
    }
}

TEST_F(ReaderLimits, AnHttp10RequestWithTransferEncodingEndsItsConnectionAfterItsAnswer) {
    Peer peer(server().port());
    ASSERT_TRUE(
        peer.send("GET /health HTTP/1.0\r\nConnection: keep-alive\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
                  "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string got;
    EXPECT_TRUE(peer.read_to_end(got, 15s));
    EXPECT_EQ(status_of(got), 200) << got;
    EXPECT_EQ(got.find("HTTP/1.", 1), std::string::npos) << "the request after it was answered";
}

}  // namespace
}  // namespace kuv::testing
