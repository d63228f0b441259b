// The MCP endpoint against browsers of other sites, clients of older protocol revisions and a
// token that opens session after session.
#include <gtest/gtest.h>

#include "live_server.hpp"
#include "mcp_client.hpp"
#include "suite_helpers.hpp"

using namespace kuv::testing;
using nlohmann::json;

namespace {

HeaderList with_origin(HeaderList h, const std::string& origin) {
    h.emplace_back("Origin", origin);
    return h;
}

}  // namespace

TEST(McpTransport, RefusesPagesOfOtherOrigins) {
    LiveServer server;
    McpClient client{server, server.make_caller("alice"), {}};
    client.open();
    const std::string evil = "http://evil.example.com";
    auto refused = server.send_json("POST", "/mcp", rpc("initialize"),
                                    with_origin(mcp_headers(client.caller), evil));
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_EQ(refused.body, "Forbidden: Origin not allowed");
    for (auto method : {"GET", "DELETE"})
        EXPECT_EQ(server
                      .request(method, "/mcp", {},
                               with_origin(mcp_headers(client.caller, client.session), evil))
                      .status,
                  403)
            << method;
    EXPECT_EQ(server
                  .send_json("POST", "/mcp", rpc("ping"),
                             with_origin(mcp_headers(client.caller, client.session), "null"))
                  .status,
              403);
    // Without a token the Origin is refused all the same: no token work for such a page.
    EXPECT_EQ(server.send_json("POST", "/mcp", rpc("initialize"), {{"Origin", evil}}).status, 403);

    for (const auto& origin :
         {server.base_url(), std::string("http://localhost:5173"), std::string("http://[::1]:1")}) {
        auto r = server.send_json("POST", "/mcp", rpc("ping"),
                                  with_origin(mcp_headers(client.caller, client.session), origin));
        EXPECT_EQ(r.status, 200) << origin << ": " << r.body;
    }
    EXPECT_EQ(client.post(rpc("ping")).status, 200);
}

// What the server sends is made of members that every revision it speaks defines, so each
// revision's client reads it as its own.
TEST(McpTransport, AnswersTheRevisionTheClientAsksFor) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    const std::pair<std::string, std::string> revisions[] = {
        {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
        {"2025-11-25", "2025-11-25"}, {"2024-10-07", "2025-11-25"}, {"", "2025-11-25"},
    };
    for (const auto& [asked, answered] : revisions) {
        SCOPED_TRACE(asked);
        McpClient client{server, alice, {}};
        json params = {{"capabilities", json::object()},
                       {"clientInfo", {{"name", "old"}, {"version", "1"}}}};
        if (!asked.empty()) params["protocolVersion"] = asked;
        auto r = client.post(rpc("initialize", params));
        ASSERT_EQ(r.status, 200) << r.body;
        auto info = event_data(r)["result"];
        EXPECT_EQ(info["protocolVersion"], answered);
        EXPECT_EQ(keys_of(info), (std::vector<std::string>{"capabilities", "instructions",
                                                           "protocolVersion", "serverInfo"}));
        EXPECT_EQ(keys_of(info["capabilities"]), (std::vector<std::string>{"resources", "tools"}));
        EXPECT_EQ(keys_of(info["serverInfo"]), (std::vector<std::string>{"name", "version"}));
        client.session = r.header("mcp-session-id");
        HeaderList revision = mcp_headers(alice, client.session);
        revision.emplace_back("MCP-Protocol-Version", answered);
        json initialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
        EXPECT_EQ(server.send_json("POST", "/mcp", initialized, revision).status, 202);

        auto list = event_data(server.send_json("POST", "/mcp", rpc("tools/list"), revision));
        ASSERT_EQ(list["result"]["tools"].size(), 17u) << list.dump();
        EXPECT_EQ(keys_of(list["result"]), std::vector<std::string>{"tools"});
        for (const auto& tool : list["result"]["tools"])
            EXPECT_EQ(keys_of(tool),
                      (std::vector<std::string>{"description", "inputSchema", "name"}));
        auto called = event_data(server.send_json(
            "POST", "/mcp", rpc("tools/call", {{"name", "kuv.list_boards"}}), revision));
        EXPECT_EQ(keys_of(called["result"]), (std::vector<std::string>{"content", "isError"}));
        EXPECT_EQ(keys_of(called["result"]["content"][0]),
                  (std::vector<std::string>{"text", "type"}));
        auto resources =
            event_data(server.send_json("POST", "/mcp", rpc("resources/list"), revision));
        for (const auto& entry : resources["result"]["resources"])
            EXPECT_EQ(keys_of(entry),
                      (std::vector<std::string>{"description", "mimeType", "name", "uri"}));
    }
}

// One token opening more sessions than the whole server holds ends its own oldest ones instead
// of refusing everyone else.
TEST(McpTransport, OneIdentityCannotShutOthersOut) {
    LiveServer server;
    McpClient mallory{server, server.make_caller("mallory", ""), {}};
    std::string first, last;
    for (int i = 0; i < 1100; ++i) {
        auto r = mallory.post(rpc("initialize", {{"protocolVersion", "2025-11-25"}}));
        ASSERT_EQ(r.status, 200) << i << ": " << r.body;
        (i == 0 ? first : last) = r.header("mcp-session-id");
    }
    McpClient alice{server, server.make_caller("alice", ""), {}};
    alice.open();
    EXPECT_EQ(alice.call("ping")["result"], json::object());
    EXPECT_EQ(
        server.send_json("POST", "/mcp", rpc("ping"), mcp_headers(mallory.caller, first)).status,
        404);
    EXPECT_EQ(
        server.send_json("POST", "/mcp", rpc("ping"), mcp_headers(mallory.caller, last)).status,
        200);
}

// Nesting is bounded while the body is read: deeper input is refused as unreadable, whether it
// is the whole body or hides in a member that nothing reads.
TEST(McpTransport, DeepBodiesAreRefusedUnread) {
    LiveServer server;
    McpClient client{server, server.make_caller("alice"), {}};
    client.open();
    HeaderList headers = mcp_headers(client.caller, client.session);
    headers.emplace_back("Content-Type", "application/json");
    auto post = [&](const std::string& body) {
        return server.request("POST", "/mcp", body, headers);
    };
    const std::string refusal = "fail to deserialize request body recursion limit exceeded";

    auto arrays = post(std::string(1 << 20, '[') + std::string(1 << 20, ']'));
    EXPECT_EQ(arrays.status, 415);
    EXPECT_TRUE(arrays.body.starts_with(refusal)) << arrays.body.substr(0, 200);

    auto in_params = [](std::size_t levels) {
        return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":)" +
               std::string(levels, '[') + std::string(levels, ']') + "}}";
    };
    auto deep = post(in_params(63));
    EXPECT_EQ(deep.status, 415);
    EXPECT_TRUE(deep.body.starts_with(refusal)) << deep.body;
    // 64 levels, the message and its params included, still pass.
    auto at_bound = post(in_params(62));
    EXPECT_EQ(at_bound.status, 200) << at_bound.body;
    EXPECT_EQ(event_data(at_bound)["result"], json::object());
}

// More identities than share the store evenly, each opening sessions up to its own bound: all
// are let in, each at the cost of whoever holds the most, and so is a newcomer, whose sessions
// (under its fair share) outlive the flood that goes on.
TEST(McpTransport, FloodingIdentitiesLeaveRoomForANewcomer) {
    LiveServer server;
    std::vector<McpClient> flooders;
    for (int i = 0; i < 17; ++i)
        flooders.push_back({server, server.make_caller("flood" + std::to_string(i), ""), {}});
    auto flood = [&](int sessions) {
        for (auto& f : flooders)
            for (int i = 0; i < sessions; ++i) {
                auto r = f.post(rpc("initialize", {{"protocolVersion", "2025-11-25"}}));
                ASSERT_EQ(r.status, 200) << i << ": " << r.body;
            }
    };
    flood(64);
    McpClient fresh{server, server.make_caller("fresh", ""), {}};
    fresh.open();
    EXPECT_EQ(fresh.call("ping")["result"], json::object());
    flood(8);
    EXPECT_EQ(fresh.call("ping")["result"], json::object());
}

namespace {

HeaderList with_revision(HeaderList h, const std::string& revision) {
    h.emplace_back("MCP-Protocol-Version", revision);
    return h;
}

// A session opened at `revision`, initialized.
McpClient session_at(LiveServer& server, const Caller& caller, const std::string& revision) {
    McpClient c{server, caller, {}};
    auto r = c.post(rpc("initialize", {{"protocolVersion", revision},
                                       {"capabilities", json::object()},
                                       {"clientInfo", {{"name", "t"}, {"version", "1"}}}}));
    EXPECT_EQ(r.status, 200) << r.body;
    c.session = r.header("mcp-session-id");
    EXPECT_EQ(c.post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}).status, 202);
    return c;
}

}  // namespace

// The 2025-03-26 revision has JSON-RPC batches: its sessions get one event holding the array of
// the responses to the batch's requests, in their order, and 202 for notifications alone.
TEST(McpTransport, SessionsOfTheBatchRevisionTakeBatches) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    McpClient old = session_at(server, alice, "2025-03-26");
    const json notification = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};

    auto answered =
        old.post(json::array({rpc("ping", json::object(), 1),
                              notification,
                              rpc("tools/call", {{"name", "kuv.list_boards"}}, 2),
                              rpc("no/such", json::object(), 3),
                              {{"jsonrpc", "2.0"}, {"id", 9}, {"result", json::object()}}}));
    ASSERT_EQ(answered.status, 200) << answered.body;
    EXPECT_EQ(answered.header("content-type"), "text/event-stream");
    EXPECT_EQ(answered.body.find("data: ", answered.body.find("data: ") + 1), std::string::npos)
        << "one event";
    json batch = event_data(answered);
    ASSERT_TRUE(batch.is_array()) << batch.dump();
    ASSERT_EQ(batch.size(), 3u) << batch.dump();
    EXPECT_EQ(batch[0], json::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    EXPECT_EQ(batch[1]["id"], 2);
    EXPECT_EQ(batch[1]["result"]["isError"], false) << batch[1].dump();
    EXPECT_EQ(
        batch[2],
        json::parse(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"no/such"}})"));
    // Each response is the one a single request gets.
    auto single = old.post(rpc("tools/call", {{"name", "kuv.list_boards"}}, 2));
    EXPECT_EQ(event_data(single), batch[1]);

    auto quiet = old.post(json::array({notification, notification}));
    EXPECT_EQ(quiet.status, 202) << quiet.body;
    EXPECT_EQ(quiet.body, "");

    const std::string mismatch =
        "fail to deserialize request body data did not match any variant of JSON-RPC message";
    struct Refused {
        std::string body;
        int status;
        std::string text;
    };
    json seventeen = json::array();
    for (int i = 0; i < 17; ++i) seventeen.push_back(rpc("ping", json::object(), i));
    const Refused refused[] = {
        {"[]", 415, mismatch},
        {json::array({rpc("ping"), {{"jsonrpc", "1.0"}, {"id", 2}, {"method", "ping"}}}).dump(),
         415, mismatch},
        {"[" + rpc("ping").dump() + ",]", 415, ""},
        {"[" + rpc("ping").dump() + "] x", 415, ""},
        {seventeen.dump(), 413, "Payload Too Large: a batch holds at most 16 messages"},
    };
    HeaderList headers = mcp_headers(alice, old.session);
    headers.emplace_back("Content-Type", "application/json");
    for (const auto& r : refused) {
        SCOPED_TRACE(r.body);
        auto got = server.request("POST", "/mcp", r.body, headers);
        EXPECT_EQ(got.status, r.status) << got.body;
        if (r.text.empty())
            EXPECT_TRUE(got.body.starts_with("fail to deserialize request body ")) << got.body;
        else
            EXPECT_EQ(got.body, r.text);
    }
    EXPECT_EQ(old.call("ping")["result"], json::object());

    // Another identity's token does not reach the session through a batch either.
    Caller bob = server.make_caller("bob");
    EXPECT_EQ(old.post(json::array({rpc("ping")}), &bob).status, 404);

    // Other revisions, and the first POST of a session, refuse batches as before.
    for (const std::string revision : {"2024-11-05", "2025-06-18", "2025-11-25"}) {
        SCOPED_TRACE(revision);
        McpClient other = session_at(server, alice, revision);
        auto r = server.send_json("POST", "/mcp", json::array({rpc("ping")}),
                                  with_revision(mcp_headers(alice, other.session), revision));
        EXPECT_EQ(r.status, 415);
        EXPECT_EQ(r.body, mismatch);
    }
    auto unopened =
        server.send_json("POST", "/mcp", json::array({rpc("initialize")}), mcp_headers(alice));
    EXPECT_EQ(unopened.status, 415);
    EXPECT_EQ(unopened.body, mismatch);
}

// A batch on a session that has ended (closed by DELETE, evicted, or never opened) is 404 as a
// single message is, whichever revision it had, so that the client opens a new session.
TEST(McpTransport, ABatchOnAnEndedSessionIsNotFound) {
    LiveServer server;
    for (const std::string revision : {"2025-03-26", "2025-06-18"}) {
        SCOPED_TRACE(revision);
        Caller alice = server.make_caller("alice " + revision);
        McpClient closed = session_at(server, alice, revision);
        ASSERT_EQ(server.request("DELETE", "/mcp", {}, mcp_headers(alice, closed.session)).status,
                  202);
        // An identity holds at most 64 sessions: the 65th ends the oldest.
        McpClient evicted = session_at(server, alice, revision);
        for (int i = 0; i < 64; ++i) session_at(server, alice, revision);
        const std::string sessions[] = {closed.session, evicted.session,
                                        "00000000-0000-4000-8000-000000000000"};
        for (const auto& session : sessions) {
            SCOPED_TRACE(session);
            auto headers = with_revision(mcp_headers(alice, session), revision);
            EXPECT_EQ(server.send_json("POST", "/mcp", rpc("ping"), headers).status, 404);
            for (const std::string& body : {json::array({rpc("ping")}).dump(), std::string("[]")}) {
                HeaderList h = headers;
                h.emplace_back("Content-Type", "application/json");
                auto r = server.request("POST", "/mcp", body, h);
                EXPECT_EQ(r.status, 404) << body << ": " << r.body;
                EXPECT_EQ(r.body, "Not Found: Session not found");
            }
        }
    }
}

// Two Origin lines could have one checked and the other believed: refused like a foreign one.
TEST(McpTransport, MoreThanOneOriginIsRefused) {
    LiveServer server;
    McpClient client{server, server.make_caller("alice"), {}};
    client.open();
    const std::string loopback = "http://localhost:5173", evil = "http://evil.example.com";
    const std::vector<std::string> cases[] = {
        {loopback, evil}, {loopback, loopback}, {evil, loopback}};
    for (const auto& origins : cases) {
        HeaderList h = mcp_headers(client.caller, client.session);
        for (const auto& o : origins) h.emplace_back("Origin", o);
        auto r = server.send_json("POST", "/mcp", rpc("ping"), h);
        EXPECT_EQ(r.status, 403) << origins[0] << ", " << origins[1];
        EXPECT_EQ(r.body, "Forbidden: Origin not allowed");
    }
    EXPECT_EQ(server
                  .send_json("POST", "/mcp", rpc("ping"),
                             with_origin(mcp_headers(client.caller, client.session), loopback))
                  .status,
              200);
}
