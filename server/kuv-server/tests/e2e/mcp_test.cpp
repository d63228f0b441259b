// The MCP endpoint as a client sees it: access tokens only (with the discovery challenge),
// sessions opened by "initialize" and bound to the identity that opened them, replies as
// server-sent events, the transport's refusals, and tool calls and resource reads end to end.
#include <gtest/gtest.h>

#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/devices.hpp"
#include "mcp_client.hpp"

using namespace kuv::testing;
using nlohmann::json;

TEST(Mcp, RefusesRequestsWithoutAnAccessToken) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    const std::string challenge = "Bearer resource_metadata=\"" + server.base_url() +
                                  "/.well-known/oauth-protected-resource\"";
    std::vector<HeaderList> refused = {
        {{"Accept", "application/json, text/event-stream"}},
        {{"Authorization", "bearer " + alice.token}},
        {{"Authorization", "Bearer " + server.device_token(alice)}},
        {{"Authorization", "Bearer not-a-token"}},
    };
    for (const auto& h : refused) {
        auto r = server.send_json("POST", "/mcp", rpc("initialize"), h);
        EXPECT_EQ(r.status, 401) << r.body;
        EXPECT_EQ(r.json().at("code"), "unauthorized");
        EXPECT_EQ(r.header("www-authenticate"), challenge);
    }
    // A deleted device locks out its unexpired token.
    ASSERT_TRUE(
        server.db().run(kuv::storage::remove_device, *kuv::platform::Uuid::parse(alice.device_id)));
    EXPECT_EQ(server.send_json("POST", "/mcp", rpc("initialize"), mcp_headers(alice)).status, 401);
}

TEST(Mcp, InitializeOpensASessionAnsweredAsAnEventStream) {
    LiveServer server;
    McpClient client{server, server.make_caller("alice"), {}};
    auto r = client.post(rpc("initialize", {{"protocolVersion", "2025-06-18"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "text/event-stream");
    EXPECT_TRUE(r.body.starts_with("retry: 3000\ndata: {")) << r.body;
    EXPECT_TRUE(r.body.ends_with("}\n\n")) << r.body;
    auto m = event_data(r);
    EXPECT_EQ(m["jsonrpc"], "2.0");
    EXPECT_EQ(m["id"], 1);
    EXPECT_EQ(m["result"]["protocolVersion"], "2025-11-25");
    EXPECT_EQ(m["result"]["serverInfo"]["name"], "kuv");
    client.session = r.header("mcp-session-id");
    ASSERT_FALSE(client.session.empty());

    auto tools = client.call("tools/list")["result"]["tools"];
    ASSERT_EQ(tools.size(), 17u);
    EXPECT_EQ(tools[0]["name"], "kuv.search");
    EXPECT_EQ(tools[12]["inputSchema"]["required"], json::array({"board_id"}));
    EXPECT_EQ(client.call("ping")["result"], json::object());
    EXPECT_EQ(client.call("no/such")["error"].dump(), R"({"code":-32601,"message":"no/such"})");
    EXPECT_EQ(client.call("resources/list")["result"]["resources"].size(), 3u);

    // A path below "/mcp" is the same endpoint.
    auto below = server.send_json("POST", "/mcp/extra", rpc("ping"),
                                  mcp_headers(client.caller, client.session));
    EXPECT_EQ(below.status, 200) << below.body;
}

TEST(Mcp, SessionsBelongToTheIdentityThatOpenedThem) {
    LiveServer server;
    McpClient client{server, server.make_caller("alice"), {}};
    client.open();
    Caller bob = server.make_caller("bob");
    auto as_bob = client.post(rpc("ping"), &bob);
    EXPECT_EQ(as_bob.status, 404);
    EXPECT_EQ(as_bob.body, "Not Found: Session not found");
    EXPECT_EQ(server.request("GET", "/mcp", {}, mcp_headers(bob, client.session)).status, 404);
    EXPECT_EQ(server.request("DELETE", "/mcp", {}, mcp_headers(bob, client.session)).status, 404);
    // Still open for its owner.
    EXPECT_EQ(client.post(rpc("ping")).status, 200);

    EXPECT_EQ(
        server.request("DELETE", "/mcp", {}, mcp_headers(client.caller, client.session)).status,
        202);
    auto ended = client.post(rpc("ping"));
    EXPECT_EQ(ended.status, 404);
    EXPECT_EQ(ended.body, "Not Found: Session not found");
}

TEST(Mcp, TransportRefusals) {
    LiveServer server;
    McpClient client{server, server.make_caller("alice"), {}};
    client.open();
    auto auth = client.caller.auth();
    struct Case {
        HttpReply reply;
        int status;
        std::string body;
    };
    auto with = [&](HeaderList h, std::pair<std::string, std::string> extra) {
        h.push_back(std::move(extra));
        return h;
    };
    const Case cases[] = {
        {server.send_json("POST", "/mcp", rpc("initialize"), auth), 406,
         "Not Acceptable: Client must accept both application/json and text/event-stream"},
        {server.request("POST", "/mcp", rpc("initialize").dump(),
                        with(mcp_headers(client.caller), {"Content-Type", "text/plain"})),
         415, "Unsupported Media Type: Content-Type must be application/json"},
        {server.request("GET", "/mcp", {}, auth), 406,
         "Not Acceptable: Client must accept text/event-stream"},
        {server.request("GET", "/mcp", {}, mcp_headers(client.caller)), 400,
         "Bad Request: Session ID is required"},
        {server.request("DELETE", "/mcp", {}, mcp_headers(client.caller)), 400,
         "Bad Request: Session ID is required"},
        {server.send_json("POST", "/mcp", rpc("ping"),
                          with(mcp_headers(client.caller, client.session),
                               {"MCP-Protocol-Version", "1999-01-01"})),
         400, "Bad Request: Unsupported MCP-Protocol-Version: 1999-01-01"},
        {server.send_json("POST", "/mcp", rpc("ping"),
                          mcp_headers(client.caller, "00000000-0000-4000-8000-000000000000")),
         404, "Not Found: Session not found"},
        {server.send_json("POST", "/mcp", json::array(),
                          mcp_headers(client.caller, client.session)),
         415, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.reply.body;
        if (!c.body.empty()) EXPECT_EQ(c.reply.body, c.body);
    }
    auto put = server.request("PUT", "/mcp", "{}", mcp_headers(client.caller, client.session));
    EXPECT_EQ(put.status, 405);
    EXPECT_EQ(put.header("allow"), "GET, POST, DELETE");
    auto known = server.send_json(
        "POST", "/mcp", rpc("ping"),
        with(mcp_headers(client.caller, client.session), {"MCP-Protocol-Version", "2025-03-26"}));
    EXPECT_EQ(known.status, 200);
}

TEST(Mcp, ToolCallsAndResourcesActWithinTheTokensScopes) {
    LiveServer server;
    McpClient client{server, server.make_caller("alice", "notes:read"), {}};
    client.open();
    auto result = [](const json& m) {
        return m["result"]["content"][0]["text"].get<std::string>();
    };
    auto appended =
        client.call("tools/call", {{"name", "kuv.append_block"},
                                   {"arguments",
                                    {{"note_id", "6f1c2a1e-8b0e-4c5e-9a3f-2d7b9e1c4a55"},
                                     {"content_b64", "QUJD"},
                                     {"block_type", "text"}}}});
    EXPECT_TRUE(appended["result"]["isError"].get<bool>());
    EXPECT_EQ(result(appended), "missing scope: notes:write");
    auto search =
        client.call("tools/call", {{"name", "kuv.search"}, {"arguments", {{"query", "x"}}}});
    EXPECT_TRUE(search["result"]["isError"].get<bool>());
    EXPECT_TRUE(result(search).starts_with("invalid argument: ")) << result(search);
    EXPECT_EQ(client.call("tools/call", {{"name", "kuv.get_note"}})["error"].dump(),
              R"({"code":-32602,"message":"missing field `id`"})");
    EXPECT_EQ(client.call("resources/read", {{"uri", "kuv://board/x"}})["error"]["message"],
              "missing scope: boards:read");
    EXPECT_EQ(client.call("resources/read", {{"uri", "kuv://nothing"}})["error"].dump(),
              R"({"code":-32603,"message":"not found: unknown resource URI: kuv://nothing"})");
}
