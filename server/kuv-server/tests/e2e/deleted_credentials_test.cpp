// Deleting a device or an identity ends the live streams opened with that device's credentials
// before the deletion answers: the event socket is closed with 1008 and a reason, and gets no
// event published afterwards; the MCP server stream ends. The identity's other devices keep
// theirs. The deletion is sent over HTTP/1.1 and HTTP/2 (curl); WebSocket is HTTP/1.1 only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "account_rows.hpp"
#include "board_rows.hpp"
#include "held_stream.hpp"
#include "mcp_client.hpp"
#include "shared_server.hpp"

using namespace kuv::testing;
using nlohmann::json;

namespace {

constexpr std::chrono::seconds kStreamWait{10};

class DeletedCredentials : public SharedServerTest {
  protected:
    static WsClient events_of(const Caller& c) {
        return server().websocket("/ws?token=" + server().device_token(c));
    }

    // DELETE `target` as `as` through curl with `protocol` ("--http1.1" or
    // "--http2-prior-knowledge"); the status code.
    static int curl_delete(const std::string& target, const Caller& as, const char* protocol) {
        std::string out = run_capture(std::string("curl -s ") + protocol +
                                      " -o /dev/null -w '%{http_code}' -X DELETE -H "
                                      "'Authorization: Bearer " +
                                      as.token + "' '" + server().base_url() + target + "'");
        return std::atoi(out.c_str());
    }
};

TEST_F(DeletedCredentials, EndTheirStreamsBeforeAnyLaterEvent) {
    struct Deletion {
        const char* label;
        bool identity;  // DELETE "/identity/me"; else the identity's other device deletes this one
        const char* protocol;
    };
    const Deletion deletions[] = {
        {"device, HTTP/1.1", false, "--http1.1"},
        {"device, HTTP/2", false, "--http2-prior-knowledge"},
        {"identity, HTTP/1.1", true, "--http1.1"},
        {"identity, HTTP/2", true, "--http2-prior-knowledge"},
    };
    for (const auto& d : deletions) {
        SCOPED_TRACE(d.label);
        Caller owner = who("owner");
        Caller viewer = who("viewer");
        Caller other = second_device(server(), viewer, "other");
        std::string board = create_board(server(), owner, "Shared");
        std::string note = insert_note(server(), board);
        share_board(server(), board, owner, viewer);

        WsClient owner_ws = events_of(owner);
        WsClient lost_ws = events_of(viewer);
        WsClient other_ws = events_of(other);
        ASSERT_EQ(owner_ws.handshake_status(), 101);
        ASSERT_EQ(lost_ws.handshake_status(), 101);
        ASSERT_EQ(other_ws.handshake_status(), 101);
        McpClient mcp{server(), viewer, {}};
        mcp.open();
        HeldStream mcp_stream(server(), mcp_headers(viewer, mcp.session));
        ASSERT_TRUE(mcp_stream.read_until("retry: 3000\n\n")) << mcp_stream.seen();

        int deleted = d.identity ? curl_delete("/identity/me", viewer, d.protocol)
                                 : curl_delete("/devices/" + viewer.device_id, other, d.protocol);
        ASSERT_EQ(deleted, 204);

        ASSERT_EQ(call(owner, "PATCH", "/notes/" + note, {{"color", "#000000"}}).status, 200);
        ASSERT_EQ(call(owner, "PATCH", "/boards/" + board, {{"name", "Renamed"}}).status, 200);
        const std::string note_event = R"({"event":"note_updated","id":")" + note + "\"}";
        const std::string board_event = R"({"event":"board_updated","id":")" + board + "\"}";
        // The events were published: the owner gets them.
        EXPECT_EQ(owner_ws.read_text(kStreamWait), note_event);
        EXPECT_EQ(owner_ws.read_text(kStreamWait), board_event);

        const std::string why = d.identity ? "identity deleted" : "device deleted";
        EXPECT_EQ(lost_ws.read_text(kStreamWait), std::nullopt);
        EXPECT_EQ(lost_ws.close_reason(), std::make_pair(1008, why));
        if (d.identity) {
            EXPECT_EQ(other_ws.read_text(kStreamWait), std::nullopt);
            EXPECT_EQ(other_ws.close_reason(), std::make_pair(1008, why));
        } else {
            EXPECT_EQ(other_ws.read_text(kStreamWait), note_event);
            EXPECT_EQ(other_ws.read_text(kStreamWait), board_event);
        }
        // The chunked body's last chunk: the server ended the stream.
        EXPECT_TRUE(mcp_stream.read_until("\r\n0\r\n\r\n")) << mcp_stream.seen();
    }
}

}  // namespace
