// GET "/ws" as a WebSocket client sees it: who is admitted, how many streams one identity may
// hold and when one gives its place back, that the server reads the socket (answers pings and the
// close handshake), and that many readers of one board each get every event.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "account_rows.hpp"
#include "board_rows.hpp"
#include "error_bodies.hpp"
#include "held_stream.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/db/identity.hpp"
#include "live_server.hpp"

using namespace kuv::testing;

TEST(EventStream, AdmitsOnlyDeviceTokensOfExistingDevicesOfTheirIdentity) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    std::string token = server.device_token(alice);

    auto ok = server.websocket("/ws?token=" + token);
    EXPECT_EQ(ok.handshake_status(), 101);

    struct Case {
        std::string target;
        int status;
    } refused[] = {
        {"/ws?token=" + alice.token, 401},  // an access token is not a device token
        {"/ws?token=not-a-token", 401},
        {"/ws", 400},
        {"/ws?token=a&token=b", 400},
    };
    for (const auto& c : refused) {
        auto ws = server.websocket(c.target);
        EXPECT_EQ(ws.handshake_status(), c.status) << c.target;
        if (c.status == 401) EXPECT_EQ(ws.refusal_body(), "") << c.target;
    }

    // The device is gone: its token no longer opens the stream.
    auto device = *kuv::platform::Uuid::parse(alice.device_id);
    ASSERT_TRUE(server.db().run(kuv::storage::remove_device, device));
    EXPECT_EQ(server.websocket("/ws?token=" + token).handshake_status(), 401);

    // The same device id re-created under another identity does not revive the old token.
    Caller bob = server.make_caller("bob");
    ASSERT_TRUE(recreate_device(server, device, bob.identity_id));
    EXPECT_EQ(server.websocket("/ws?token=" + token).handshake_status(), 401);
}

TEST(EventStream, AnswersPingsAndTheCloseHandshake) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    std::string target = "/ws?token=" + server.device_token(alice);
    {
        auto ws = server.websocket(target);
        ASSERT_EQ(ws.handshake_status(), 101);
        ws.send_text("ignored");
        EXPECT_TRUE(ws.ping_answered(std::chrono::seconds(5)));
    }
    {
        auto ws = server.websocket(target);
        ASSERT_EQ(ws.handshake_status(), 101);
        ws.send_text("ignored");
        EXPECT_TRUE(ws.close());
    }
    // The server is still serving others.
    EXPECT_EQ(server.get("/health").status, 200);
}

TEST(EventStream, AnIdentityHoldsAtMostItsBoundOfStreams) {
    LiveServer server({}, {}, std::nullopt, {"KUV_LIMITS=event_streams_per_identity=2"});
    Caller alice = server.make_caller("alice");
    Caller phone = second_device(server, alice, "phone");
    Caller bob = server.make_caller("bob");
    auto target = [&](const Caller& c) { return "/ws?token=" + server.device_token(c); };

    // The bound is the identity's, whichever of its devices opens the streams.
    auto first = server.websocket(target(alice));
    auto second = server.websocket(target(phone));
    ASSERT_EQ(first.handshake_status(), 101);
    ASSERT_EQ(second.handshake_status(), 101);
    const std::string refusal =
        api_error_body("rate_limited",
                       "rate limited: too many open event streams of this identity, close one "
                       "first");
    for (const Caller* c : {&alice, &phone}) {
        auto third = server.websocket(target(*c));
        EXPECT_EQ(third.handshake_status(), 429);
        EXPECT_EQ(third.refusal_body(), refusal);
    }
    // Another identity is not held back, and the streams held still carry events.
    auto other = server.websocket(target(bob));
    EXPECT_EQ(other.handshake_status(), 101);
    std::string board = create_board(server, alice, "Mine");
    const std::string event = R"({"event":"board_updated","id":")" + board + "\"}";
    EXPECT_EQ(first.read_text(std::chrono::seconds(10)), event);
    EXPECT_EQ(second.read_text(std::chrono::seconds(10)), event);

    // A stream that ends gives its place back (once the server has seen it end).
    ASSERT_TRUE(first.close());
    int status = 0;
    for (int i = 0; i < 500 && status != 101; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status = server.websocket(target(alice)).handshake_status();
    }
    EXPECT_EQ(status, 101);
}

// A stream the server ends for its device's deletion gives the identity's place back as the
// server closes it, even when the peer never answers the close.
TEST(EventStream, AStreamEndedByItsDevicesDeletionGivesItsPlaceBackAtOnce) {
    LiveServer server({}, {}, std::nullopt, {"KUV_LIMITS=event_streams_per_identity=2"});
    Caller alice = server.make_caller("alice");
    Caller phone = second_device(server, alice, "phone");
    auto target = [&](const Caller& c) { return "/ws?token=" + server.device_token(c); };

    HeldStream silent(server,
                      {{"Upgrade", "websocket"},
                       {"Connection", "Upgrade"},
                       {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                       {"Sec-WebSocket-Version", "13"}},
                      target(phone));
    ASSERT_TRUE(silent.read_until("\r\n\r\n")) << silent.seen();
    ASSERT_TRUE(silent.seen().starts_with("HTTP/1.1 101")) << silent.seen();
    auto first = server.websocket(target(alice));
    ASSERT_EQ(first.handshake_status(), 101);
    ASSERT_EQ(server.websocket(target(alice)).handshake_status(), 429);

    ASSERT_EQ(server
                  .request("DELETE", "/devices/" + phone.device_id, {},
                           {{"Authorization", "Bearer " + alice.token}})
                  .status,
              204);
    // The close frame, unmasked: 1008 and the reason, never answered.
    const std::string close_frame = std::string("\x88\x10\x03\xf0", 4) + "device deleted";
    ASSERT_TRUE(silent.read_until(close_frame)) << silent.seen();
    EXPECT_EQ(server.websocket(target(alice)).handshake_status(), 101);
}

// Who receives an event is decided once for all its readers, by the change that made it: with a
// single pool thread, more reader identities than events and more events than the channel keeps,
// every reader still gets every event, in order, and none is closed for falling behind.
TEST(EventStream, EveryReaderOfASharedBoardGetsEveryEventAndNoneIsClosed) {
    constexpr int kReaders = 200;
    constexpr int kEvents = 300;  // more than the 128 the channel keeps
    LiveServer server({}, {}, std::nullopt, {"KUV_LIMITS=pool_threads=1"});
    Caller owner = server.make_caller("owner");
    Caller stranger = server.make_caller("stranger");
    std::string board = create_board(server, owner, "Shared");
    const std::vector<std::string> notes = {insert_note(server, board), insert_note(server, board),
                                            insert_note(server, board)};
    std::vector<WsClient> readers;
    for (int i = 0; i < kReaders; ++i) {
        Caller reader = server.make_caller("reader-" + std::to_string(i));
        share_board(server, board, owner, reader);
        readers.push_back(server.websocket("/ws?token=" + server.device_token(reader)));
        ASSERT_EQ(readers.back().handshake_status(), 101) << i;
    }
    auto outsider = server.websocket("/ws?token=" + server.device_token(stranger));
    ASSERT_EQ(outsider.handshake_status(), 101);

    auto patch = [&](int i) {
        auto r =
            server.send_json("PATCH", "/notes/" + notes[i % 3], {{"position", i}}, owner.auth());
        ASSERT_EQ(r.status, 200) << r.body;
    };
    auto frame = [&](int i) { return R"({"event":"note_updated","id":")" + notes[i % 3] + "\"}"; };
    for (int i = 0; i < kEvents; ++i) patch(i);
    for (int r = 0; r < kReaders; ++r)
        for (int i = 0; i < kEvents; ++i)
            ASSERT_EQ(readers[r].read_text(std::chrono::seconds(10)), frame(i))
                << "reader " << r << ", event " << i;
    // Still open: each gets the next one too. The stranger's first frame is its own board's:
    // none of the owner's came before it.
    patch(kEvents);
    for (int r = 0; r < kReaders; ++r)
        ASSERT_EQ(readers[r].read_text(std::chrono::seconds(10)), frame(kEvents)) << "reader " << r;
    std::string own = create_board(server, stranger, "Own");
    EXPECT_EQ(outsider.read_text(std::chrono::seconds(10)),
              R"({"event":"board_updated","id":")" + own + "\"}");
}
