// Peers that read or write slowly, or never finish, against the real binary with small limits
// (KUV_LIMITS): a steady slow reader gets a whole export over either protocol, however long its
// pieces, also through a small receive buffer behind a send buffer of megabytes, while one below
// the answer pace or pausing past the stall time is cut and the log says which limit cut it; a
// WebSocket message that is too long or never finished ends its connection; a request body too
// slow is answered 408; an HTTP/1.0 request with Transfer-Encoding ends its connection after its
// answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "board_rows.hpp"
#include "h2_client.hpp"
#include "limited_server.hpp"
#include "live_server.hpp"
#include "raw_answer.hpp"

namespace kuv::testing {
namespace {

using namespace std::chrono_literals;

// The stall time is 2 s, a third of what the export below takes at 1 MB/s, and long beside the
// pauses of a client that keeps to a rate in bursts. A body must average 4,096 bytes a second once
// 3 s have passed.
constexpr char kReaderLimits[] = "stall_ms=2000,body_grace_ms=3000,body_rate=4096";
using ReaderLimits = LimitedServer<kReaderLimits>;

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
        // The log says which limit cut it, if one did.
        ASSERT_EQ(rc, 0) << "curl ended with " << rc << " after " << out.size()
                         << " bytes; the server's log:\n"
                         << server().log();
        auto doc = nlohmann::json::parse(out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << out.size() << " bytes, not a whole document";
        EXPECT_EQ(doc.at("boards").at(0).at("notes").at(0).at("content").get<std::string>(),
                  std::string(1'000'000, '\x01'));
    }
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

// A stall time far shorter than the system takes to wake a writer behind a slow reader (its send
// buffer grows to megabytes, a third of which must be free first); answers must be taken at
// 400 kB/s on average once half a second has passed.
constexpr char kPaceLimits[] = "stall_ms=250,answer_grace_ms=500,answer_rate=400000";
using AnswerPace = LimitedServer<kPaceLimits>;

// One note of 3 MB of JSON (control bytes are written as "\u0001") in an export of `alice`'s;
// gives the note's content.
std::string one_long_note(LiveServer& server, const Caller& alice) {
    std::string board = create_board(server, alice, "Long");
    std::string key = "paced-" + alice.identity_id;
    insert_note(server, board, 0, storage::NoteType::Text, key);
    std::string content(500'000, '\x01');
    write_blob(server, key, content);
    return content;
}

TEST_F(AnswerPace, AReaderThatKeepsThePaceGetsTheWholeExportOverBothProtocols) {
    Caller alice = who("steady");
    const std::string content = one_long_note(server(), alice);
    // 700 kB/s, above the pace: the 3 MB take about 4.3 s.
    constexpr std::size_t kRate = 700'000;
    {
        SCOPED_TRACE("HTTP/1.1, through a 4 KiB receive buffer");
        Peer peer(server().port(), 4096);
        ASSERT_TRUE(peer.send(ask_for("/export", alice)));
        std::string got;
        EXPECT_TRUE(peer.read_paced(got, kRate, "\r\n0\r\n\r\n", 20s))
            << "ended after " << got.size() << " bytes";
        bool ended = false;
        auto doc = nlohmann::json::parse(unchunked(got, ended), nullptr, false);
        ASSERT_TRUE(ended) << got.size() << " bytes, without the last chunk";
        ASSERT_FALSE(doc.is_discarded()) << got.size() << " bytes, not a whole document";
        EXPECT_TRUE(doc.at("boards").at(0).at("notes").at(0).at("content").get<std::string>() ==
                    content);
    }
    {
        SCOPED_TRACE("HTTP/2, through a 4 KiB receive buffer, with windows for all of it");
        http::test::H2Client client({boost::asio::ip::address_v4::loopback(), server().port()},
                                    1 << 30, true, 4096);
        auto id = client.request("GET", "/export", {{"authorization", "Bearer " + alice.token}});
        const auto start = std::chrono::steady_clock::now();
        while (!client.reply(id).closed && !client.connection_ended() &&
               std::chrono::steady_clock::now() < start + 20s) {
            client.pump_until([] { return false; }, 1ms);
            // Ahead of the pace: wait until it has caught up.
            std::this_thread::sleep_until(
                start +
                std::chrono::microseconds(client.reply(id).body.size() * 1'000'000 / 1'200'000));
        }
        const auto& reply = client.reply(id);
        ASSERT_TRUE(reply.closed && reply.reset == 0)
            << "ended after " << reply.body.size() << " bytes";
        auto doc = nlohmann::json::parse(reply.body, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << reply.body.size() << " bytes, not a whole document";
        EXPECT_TRUE(doc.at("boards").at(0).at("notes").at(0).at("content").get<std::string>() ==
                    content);
    }
    EXPECT_EQ(server().log().find("limit="), std::string::npos) << server().log();
}

TEST_F(AnswerPace, AReaderBelowThePaceOrPausingIsCutAndTheLogSaysWhich) {
    Caller alice = who("slow");
    one_long_note(server(), alice);
    struct Case {
        const char* what;
        std::chrono::milliseconds pause;  // after the head
        std::size_t rate;
        const char* logged;
    } cases[] = {
        {"100 kB/s, a quarter of the pace, never pausing (the 3 MB would take 30 s)", 0ms, 100'000,
         "answer cut: the peer took it below its pace limit=answer_rate"},
        // The system may still move a few bytes into the peer's full buffer meanwhile: then the
        // pace cuts it rather than the stall time.
        {"a pause of four stall times", 1000ms, 10'000'000, "answer cut: the peer took"},
    };
    std::size_t cut = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Through a 4 KiB receive buffer: the cut drops what the system still held for it.
        Peer peer(server().port(), 4096);
        ASSERT_TRUE(peer.send(ask_for("/export", alice)));
        std::string got;
        ASSERT_TRUE(peer.read_until(got, "\r\n\r\n"));
        std::this_thread::sleep_for(c.pause);
        EXPECT_FALSE(peer.read_paced(got, c.rate, "\r\n0\r\n\r\n", 10s)) << "taken whole";
        EXPECT_LT(got.size(), 1'000'000u);
        const std::string log = server().log();
        // One line for each reader cut so far.
        ++cut;
        EXPECT_EQ(occurrences(log, std::string("WARN  kuv_server: connection ended, ") + c.logged),
                  cut)
            << log;
        EXPECT_EQ(occurrences(log, " protocol=HTTP/1.1 peer=127.0.0.1:"), cut) << log;
    }
}

}  // namespace
}  // namespace kuv::testing
