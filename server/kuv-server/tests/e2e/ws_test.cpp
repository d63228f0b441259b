// GET "/ws" as a WebSocket client sees it: who is admitted, and that the server reads the socket
// (answers pings and the close handshake).
#include <gtest/gtest.h>

#include "account_rows.hpp"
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
