// The MCP endpoint as a client sees it: access tokens only (with the discovery challenge),
// sessions opened by "initialize" and bound to the identity that opened them, replies as
// server-sent events, the transport's refusals, and tool calls and resource reads end to end.
#include <gtest/gtest.h>

#include "held_stream.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/devices.hpp"
#include "live_server.hpp"
#include "mcp_client.hpp"

using namespace kuv::testing;
using nlohmann::json;

// Each header set must draw the same 401, error code and challenge: no token, a good token under a
// lowercase scheme word, a device token, and a word that is no token. The last three carry no
// Accept header, which alone would earn a 406, so they also show that the token is judged before
// the headers of the transport. Like the other tests in this suite, this one starts its own
// LiveServer, so the sessions and identities of one test are not seen by another.
TEST(Mcp, RefusesRequestsWithoutAnAccessToken) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    // Built from the running server's base_url(), since the challenge must name the address this
    // instance answers at.
    const std::string challenge = "Bearer resource_metadata=\"" + server.base_url() +
                                  "/.well-known/oauth-protected-resource\"";
    // "bearer" with a small b goes with Alice's valid token, so its refusal can only come from the
    // spelling of the scheme.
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
    // The headers are the full set that opens a session elsewhere in these tests, which leaves the
    // removed device as the one thing that can cause the 401.
    EXPECT_EQ(server.send_json("POST", "/mcp", rpc("initialize"), mcp_headers(alice)).status, 401);
}

TEST(Mcp, InitializeOpensASessionAnsweredAsAnEventStream) {
    LiveServer server;
    // The session is opened by hand here instead of with open(), because the raw reply to
    // "initialize" is what the test looks at.
    McpClient client{server, server.make_caller("alice"), {}};
    auto r = client.post(rpc("initialize", {{"protocolVersion", "2025-06-18"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "text/event-stream");
    // The retry field and the JSON share one event, so there is no blank line between them. The
    // blank line checked next is what ends the event; without it a client would keep waiting for
    // more of it.
    EXPECT_TRUE(r.body.starts_with("retry: 3000\ndata: {")) << r.body;
    EXPECT_TRUE(r.body.ends_with("}\n\n")) << r.body;
    auto m = event_data(r);
    EXPECT_EQ(m["jsonrpc"], "2.0");
    EXPECT_EQ(m["id"], 1);
    EXPECT_EQ(m["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(m["result"]["serverInfo"]["name"], "kuv");
    // The session id comes in a reply header and not in the JSON. It has to be stored before the
    // calls below, since a request other than "initialize" without a session is answered with 422.
    client.session = r.header("mcp-session-id");
    ASSERT_FALSE(client.session.empty());

    // auto makes a copy of the array, so it outlives the temporary reply that call() returns.
    auto tools = client.call("tools/list")["result"]["tools"];
    // Stops the test on a wrong size, because the checks below pick tools by position. Index 12 is
    // kuv.list_notes, the thirteenth entry.
    ASSERT_EQ(tools.size(), 17u);
    EXPECT_EQ(tools[0]["name"], "kuv.search");
    EXPECT_EQ(tools[12]["inputSchema"]["required"], json::array({"board_id"}));
    EXPECT_EQ(client.call("ping")["result"], json::object());
    // An unknown method is a JSON-RPC error whose message is just the method name. The text
    // comparison works because nlohmann's objects keep their keys sorted, so "code" is written
    // before "message".
    EXPECT_EQ(client.call("no/such")["error"].dump(), R"({"code":-32601,"message":"no/such"})");
    EXPECT_EQ(client.call("resources/list")["result"]["resources"].size(), 3u);

    // A path below "/mcp" is the same endpoint.
    auto below = server.send_json("POST", "/mcp/extra", rpc("ping"),
                                  mcp_headers(client.caller, client.session));
    EXPECT_EQ(below.status, 200) << below.body;
}

// Bob has a valid token of his own and knows Alice's session id, yet POST, GET and DELETE all
// answer 404. His POST gets the same words as a session that has ended, so the reply does not tell
// him that the session exists.
TEST(Mcp, SessionsBelongToTheIdentityThatOpenedThem) {
    LiveServer server;
    McpClient client{server, server.make_caller("alice"), {}};
    client.open();
    Caller bob = server.make_caller("bob");
    // The second argument sends the request as Bob while the client's own session id stays in
    // place.
    auto as_bob = client.post(rpc("ping"), &bob);
    EXPECT_EQ(as_bob.status, 404);
    EXPECT_EQ(as_bob.body, "Not Found: Session not found");
    EXPECT_EQ(server.request("GET", "/mcp", {}, mcp_headers(bob, client.session)).status, 404);
    // This must come before the owner's next ping: that ping is what shows that Bob's DELETE
    // closed nothing.
    EXPECT_EQ(server.request("DELETE", "/mcp", {}, mcp_headers(bob, client.session)).status, 404);
    // Still open for its owner.
    EXPECT_EQ(client.post(rpc("ping")).status, 200);

    EXPECT_EQ(
        server.request("DELETE", "/mcp", {}, mcp_headers(client.caller, client.session)).status,
        202);
    // Once ended, the session is unknown to its owner too, with the same status and body that Bob
    // received.
    auto ended = client.post(rpc("ping"));
    EXPECT_EQ(ended.status, 404);
    EXPECT_EQ(ended.body, "Not Found: Session not found");
}

// The requests are sent while the table is being built, one after another in the order written and
// against one open session; the loop afterwards merely compares. A case that ended the session
// would change the outcome of those below it, which is why the DELETE case names no session.
TEST(Mcp, TransportRefusals) {
    LiveServer server;
    McpClient client{server, server.make_caller("alice"), {}};
    client.open();
    // Carries the token without the Accept value that mcp_headers adds, which is what brings on
    // the two 406 cases.
    auto auth = client.caller.auth();
    // Holds a reply already received, next to what it should be. An empty body means that only the
    // status is compared.
    struct Case {
        HttpReply reply;
        int status;
        std::string body;
    };
    // Takes the list by value, so the extra header goes onto a copy and the caller's list can be
    // used again.
    auto with = [&](HeaderList h, std::pair<std::string, std::string> extra) {
        h.push_back(std::move(extra));
        return h;
    };
    // Each case is correct up to the one point it tests. The GET without a session id has a proper
    // Accept header and so gets past the 406 to the 400, and the made-up session id is a
    // well-formed UUID, so it fails on lookup with 404. The empty array is valid JSON but no
    // JSON-RPC message, and draws 415 even on an open session. The notification without a session
    // is refused with 422 although a notification expects no answer.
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
        // Only "initialize" may come without a session.
        {server.send_json("POST", "/mcp", rpc("ping"), mcp_headers(client.caller)), 422,
         "Unprocessable Entity: Expected initialize request"},
        {server.send_json("POST", "/mcp",
                          {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
                          mcp_headers(client.caller)),
         422, "Unprocessable Entity: Expected initialize request"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.reply.body;
        // Cases without an expected body skip the comparison, so what the server wrote there is
        // free to change.
        if (!c.body.empty()) EXPECT_EQ(c.reply.body, c.body);
    }
    // Kept out of the table because it also checks the Allow header, which must name the three
    // methods the endpoint takes.
    auto put = server.request("PUT", "/mcp", "{}", mcp_headers(client.caller, client.session));
    EXPECT_EQ(put.status, 405);
    EXPECT_EQ(put.header("allow"), "GET, POST, DELETE");
    // The counterpart of the 1999-01-01 case: the same ping on the same session passes with a
    // revision the server knows, so the 400 came from the value and not from the header being
    // there. It also shows that the refusals above left the session open.
    auto known = server.send_json(
        "POST", "/mcp", rpc("ping"),
        with(mcp_headers(client.caller, client.session), {"MCP-Protocol-Version", "2025-03-26"}));
    EXPECT_EQ(known.status, 200);
}

// Shows the two shapes of a refusal. A tool that was found but may not or cannot do its work
// answers a normal result with "isError" set and the reason as text. Arguments that do not fit,
// and failed resource reads, answer a JSON-RPC "error" member instead.
TEST(Mcp, ToolCallsAndResourcesActWithinTheTokensScopes) {
    LiveServer server;
    McpClient client{server, server.make_caller("alice", "notes:read"), {}};
    client.open();
    // Only for replies that have a "result": operator[] on a const json must not be given a key
    // that is absent.
    auto result = [](const json& m) {
        return m["result"]["content"][0]["text"].get<std::string>();
    };
    // The arguments are complete and well formed, and no such note was made. The answer still
    // speaks of the scope, so the scope is tested before the note is looked up.
    auto appended =
        client.call("tools/call", {{"name", "kuv.append_block"},
                                   {"arguments",
                                    {{"note_id", "6f1c2a1e-8b0e-4c5e-9a3f-2d7b9e1c4a55"},
                                     {"content_b64", "QUJD"},
                                     {"block_type", "text"}}}});
    EXPECT_TRUE(appended["result"]["isError"].get<bool>());
    EXPECT_EQ(result(appended), "missing scope: notes:write");
    // notes:read is enough for this tool, so the call gets past the scope test and is refused by
    // the search itself.
    auto search =
        client.call("tools/call", {{"name", "kuv.search"}, {"arguments", {{"query", "x"}}}});
    EXPECT_TRUE(search["result"]["isError"].get<bool>());
    EXPECT_TRUE(result(search).starts_with("invalid argument: ")) << result(search);
    // Leaving out "arguments" altogether is treated like an empty object: the first required field
    // is reported as missing.
    EXPECT_EQ(client.call("tools/call", {{"name", "kuv.get_note"}})["error"].dump(),
              R"({"code":-32602,"message":"missing field `id`"})");
    // "x" is not a UUID, but the scope is tested before the id is read, so the message is about
    // the scope.
    EXPECT_EQ(client.call("resources/read", {{"uri", "kuv://board/x"}})["error"]["message"],
              "missing scope: boards:read");
    EXPECT_EQ(client.call("resources/read", {{"uri", "kuv://nothing"}})["error"].dump(),
              R"({"code":-32603,"message":"not found: unknown resource URI: kuv://nothing"})");
}

TEST(Mcp, DeviceTokensAreRefusedWhateverTheStartUpOptions) {
    LiveServer server({"--legacy-device-tokens"});
    Caller alice = server.make_caller("alice");
    HeaderList device = {{"Authorization", "Bearer " + server.device_token(alice)}};
    // The control for the test: under this option the token is good for an ordinary route, so the
    // 401 below is the endpoint's own decision and not the mark of a bad token.
    EXPECT_EQ(server.get("/boards", device).status, 200);
    // Added so that the Accept header is in order and the token is the one thing left to refuse.
    device.emplace_back("Accept", "application/json, text/event-stream");
    auto r = server.send_json("POST", "/mcp", rpc("initialize"), device);
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(r.header("www-authenticate"), "Bearer resource_metadata=\"" + server.base_url() +
                                                "/.well-known/oauth-protected-resource\"");
}

TEST(Mcp, FixedAnswersOfTheProtocolMethods) {
    LiveServer server;
    McpClient client{server, server.make_caller("alice", ""), {}};
    auto description = [](std::string_view revision) {
        return R"({"protocolVersion":")" + std::string(revision) +
               R"(","capabilities":{"resources":{},"tools":{}},)"
               R"("serverInfo":{"name":"kuv","version":"0.1.0"},"instructions":"kuv \u2014 )"
               R"(personal end-to-end-encrypted notes. Use tools to read, search, and edit )"
               R"(notes, boards, blocks, journal entries, and audio attachments."})";
    };
    auto first =
        client.post(rpc("initialize", {{"protocolVersion", "2024-11-05"},
                                       {"capabilities", json::object()},
                                       {"clientInfo", {{"name", "a"}, {"version", "1"}}}}));
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_TRUE(first.body.starts_with("retry: 3000\ndata: {")) << first.body;
    EXPECT_EQ(event_data(first)["result"], json::parse(description("2024-11-05")));
    client.session = first.header("mcp-session-id");
    // Written out by hand because a notification has no id, while rpc() puts one in. With nothing
    // to answer, the server replies 202.
    ASSERT_EQ(client.post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}).status,
              202);

    struct Case {
        std::string method;
        json params;
        std::string answer;  // the "result" or "error" member as written
    };
    // The methods fall into those answered with an empty result or list and those refused with
    // -32601 and their own name as the message. The refused ones are given plausible parameters,
    // so it is the method that is refused and not its arguments. "Tools/List" shows that method
    // names are matched with their case, and a "task" member turns an otherwise well-formed
    // tools/call into a -32603 error.
    const Case cases[] = {
        {"ping", json::object(), R"({"result":{}})"},
        {"completion/complete",
         {{"ref", {{"type", "ref/prompt"}, {"name", "x"}}},
          {"argument", {{"name", "a"}, {"value", ""}}}},
         R"({"result":{"completion":{"values":[]}}})"},
        {"prompts/list", json::object(), R"({"result":{"prompts":[]}})"},
        {"resources/templates/list", json::object(), R"({"result":{"resourceTemplates":[]}})"},
        {"prompts/get", {{"name", "x"}}, R"({"error":{"code":-32601,"message":"prompts/get"}})"},
        {"logging/setLevel",
         {{"level", "debug"}},
         R"({"error":{"code":-32601,"message":"logging/setLevel"}})"},
        {"resources/subscribe",
         {{"uri", "kuv://note/x"}},
         R"({"error":{"code":-32601,"message":"resources/subscribe"}})"},
        {"resources/unsubscribe",
         {{"uri", "kuv://note/x"}},
         R"({"error":{"code":-32601,"message":"resources/unsubscribe"}})"},
        {"tasks/list", json::object(), R"({"error":{"code":-32601,"message":"tasks/list"}})"},
        {"tasks/get", {{"taskId", "t"}}, R"({"error":{"code":-32601,"message":"tasks/get"}})"},
        {"tasks/result",
         {{"taskId", "t"}},
         R"({"error":{"code":-32601,"message":"tasks/result"}})"},
        {"tasks/cancel",
         {{"taskId", "t"}},
         R"({"error":{"code":-32601,"message":"tasks/cancel"}})"},
        {"Tools/List", json::object(), R"({"error":{"code":-32601,"message":"Tools/List"}})"},
        {"tools/call",
         {{"name", "kuv.get_note"},
          {"arguments", {{"id", "6f1c2a1e-8b0e-4c5e-9a3f-2d7b9e1c4a55"}}},
          {"task", json::object()}},
         R"({"error":{"code":-32603,"message":"Task processing not implemented"}})"},
        // A second initialize answers the same description, for the revision it asks for.
        {"initialize",
         {{"protocolVersion", "2025-06-18"}},
         R"({"result":)" + description("2025-06-18") + "}"},
    };
    for (const auto& c : cases) {
        // Id 5 differs from the 1 that rpc() uses when no id is given, so the check at the end of
        // the loop proves that the id is echoed.
        auto r = client.post(rpc(c.method, c.params, 5));
        // JSON-RPC errors travel in an HTTP 200 as well; the HTTP status says nothing about
        // whether the method worked.
        ASSERT_EQ(r.status, 200) << c.method << ": " << r.body;
        auto m = event_data(r);
        // Cuts the reply down to its one telling member, so that "jsonrpc" and "id" need not be
        // repeated in each case. Both sides are compared as parsed values, which makes the order
        // of members irrelevant here.
        json answer =
            m.contains("error") ? json{{"error", m["error"]}} : json{{"result", m["result"]}};
        EXPECT_EQ(answer, json::parse(c.answer)) << c.method;
        EXPECT_EQ(m["id"], 5);
    }
}

TEST(Mcp, ToolsListIsTheCatalogueInItsOrder) {
    LiveServer server;
    // A token that grants no scope still lists every tool.
    McpClient client{server, server.make_caller("alice", ""), {}};
    client.open();
    // post() is used to keep the raw body, which the last check searches as text.
    auto r = client.post(rpc("tools/list"));
    ASSERT_EQ(r.status, 200) << r.body;
    auto tools = event_data(r)["result"]["tools"];
    // The order is part of what is tested, and other checks rely on it by index. Entries 0 to 11
    // carry a full schema, 12 is kuv.list_notes with a schema of its own form, and 13 to 16 take
    // no arguments.
    const std::pair<std::string, std::string> catalogue[] = {
        {"kuv.search", "Search kuv notes by keyword or semantic query."},
        {"kuv.get_note", "Retrieve a single note by UUID."},
        {"kuv.delete_note", "Delete a note by UUID."},
        {"kuv.list_blocks", "List all blocks in a note."},
        {"kuv.append_block", "Append a new block to a note."},
        {"kuv.get_board", "Retrieve a single board by UUID."},
        {"kuv.delete_board", "Delete a board by UUID."},
        {"kuv.download_audio", "Download the encrypted audio blob for a note."},
        {"kuv.upload_audio", "Upload an encrypted audio blob for a note."},
        {"kuv.link_status", "Poll the status of a device-linking flow by PIN code."},
        {"kuv.link_info", "Get full info for a device-linking session by PIN code."},
        {"kuv.get_dek", "Retrieve the encrypted DEK for a note (shares flow)."},
        {"kuv.list_notes", "List all notes."},
        {"kuv.list_boards", "List all boards."},
        {"kuv.open_today_journal", "Open or create today's journal entry."},
        {"kuv.list_journal", "List recent journal entries."},
        {"kuv.link_init", "Initiate a device-linking flow and get a PIN code."},
    };
    // Must hold before the loop, which uses the same index for both lists and would run past the
    // end of the shorter one.
    ASSERT_EQ(tools.size(), std::size(catalogue));
    const std::string draft7 = "http://json-schema.org/draft-07/schema#";
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const auto& t = tools[i];
        EXPECT_EQ(t["name"], catalogue[i].first) << i;
        EXPECT_EQ(t["description"], catalogue[i].second) << i;
        // Name, description and inputSchema, and nothing beside them.
        EXPECT_EQ(t.size(), 3u) << t.dump();
        const auto& schema = t["inputSchema"];
        if (i < 12) {
            EXPECT_EQ(schema["$schema"], draft7) << t["name"];
            EXPECT_EQ(schema["type"], "object") << t["name"];
            // Without "definitions" each schema stands on its own, with the form of an id written
            // out where it is used.
            EXPECT_FALSE(schema.contains("definitions")) << t["name"];
        } else if (i == 12) {
            // kuv.list_notes tells of the board id it needs.
            EXPECT_EQ(schema.dump(),
                      R"({"properties":{"board_id":{"description":"The UUID of the board whose )"
                      R"(notes to list.","format":"uuid","type":"string"}},"required":)"
                      R"(["board_id"],"type":"object"})");
        } else {
            EXPECT_EQ(schema.dump(), R"({"properties":{},"type":"object"})") << t["name"];
        }
    }
    // The link tools' schemas differ only in their titles; members are written in key order.
    auto status = tools[9]["inputSchema"], info = tools[10]["inputSchema"];
    EXPECT_EQ(status["title"], "LinkStatusArgs");
    EXPECT_EQ(info["title"], "LinkInfoArgs");
    // The titles are checked first and then removed from these copies, so the comparison covers
    // all the rest of the two schemas.
    status.erase("title");
    info.erase("title");
    EXPECT_EQ(status, info);
    EXPECT_EQ(tools[11]["inputSchema"]["properties"]["note_id"]["format"], "uuid");
    // Searches the text as sent, since parsing would lose the order of members. In key order
    // "$schema" comes first, as the dollar sign sorts before letters.
    EXPECT_NE(r.body.find(R"({"$schema":")" + draft7 +
                          R"(","properties":{"id":{"description":"The UUID of the note to )"
                          R"(retrieve.","format":"uuid","type":"string"}},"required":["id"],)"
                          R"("title":"GetNoteArgs","type":"object"})"),
              std::string::npos)
        << r.body;
}

TEST(Mcp, ResourcesAndTheirErrors) {
    LiveServer server;
    McpClient all{server, server.make_caller("alice"), {}};
    all.open();
    McpClient boards_only{server, server.make_caller("bob", "boards:read"), {}};
    boards_only.open();
    EXPECT_EQ(
        all.call("resources/list")["result"].dump(),
        R"({"resources":[)"
        R"({"description":"A kuv note rendered as JSON metadata","mimeType":"application/json","name":"note","uri":"kuv://note/{id}"},)"
        R"({"description":"A kuv board with its metadata","mimeType":"application/json","name":"board","uri":"kuv://board/{id}"},)"
        R"({"description":"Search kuv notes )"
        "\u2014"
        R"( returns suggestion hits as JSON","mimeType":"application/json","name":"search","uri":"kuv://search?q={query}"}]})");
    // Listing needs no scope.
    EXPECT_EQ(boards_only.call("resources/list")["result"]["resources"].size(), 3u);

    const std::string id = "6f1c2a1e-8b0e-4c5e-9a3f-2d7b9e1c4a55";
    // Points at one of the two clients above, so that a case can choose which scopes it is tried
    // with.
    struct Case {
        McpClient* client;
        std::string uri;
        std::string message;
    };
    // The scope is tested before the id, so not-a-uuid yields a scope message for the client
    // without notes:read. The rest of the URI is taken literally: a trailing space is not trimmed,
    // and %36, which is an encoded "6", is not decoded even though that would give a valid UUID.
    // The scheme is matched with its case, and "notes" does not pass for "note".
    const Case cases[] = {
        {&boards_only, "kuv://note/not-a-uuid", "missing scope: notes:read"},
        {&boards_only, "kuv://search?q=x", "missing scope: notes:read"},
        {&all, "kuv://note/", "invalid argument: invalid UUID: "},
        {&all, "kuv://board/" + id + " ", "invalid argument: invalid UUID: " + id + " "},
        {&all, "kuv://note/%36f1c2a1e-8b0e-4c5e-9a3f-2d7b9e1c4a55",
         "invalid argument: invalid UUID: %36f1c2a1e-8b0e-4c5e-9a3f-2d7b9e1c4a55"},
        {&all, "Kuv://note/" + id, "not found: unknown resource URI: Kuv://note/" + id},
        {&all, "kuv://notes/" + id, "not found: unknown resource URI: kuv://notes/" + id},
    };
    for (const auto& c : cases) {
        auto m = c.client->call("resources/read", {{"uri", c.uri}});
        EXPECT_EQ(m["error"], json({{"code", -32603}, {"message", c.message}})) << c.uri;
    }
    // A failed read leaves the session usable.
    EXPECT_EQ(all.call("ping")["result"], json::object());
}

TEST(Mcp, TheServerStreamOfASession) {
    LiveServer server;
    McpClient client{server, server.make_caller("alice"), {}};
    client.open();
    HeldStream stream(server, mcp_headers(client.caller, client.session));
    // The retry event comes without data and at once. Waiting for it makes sure that the server
    // has the stream in place before a second one is tried; otherwise the 409 below would depend
    // on timing.
    ASSERT_TRUE(stream.read_until("retry: 3000\n\n")) << stream.seen();
    EXPECT_TRUE(stream.seen().starts_with("HTTP/1.1 200")) << stream.seen();
    // Everything before the first blank line, which is the status line and the headers.
    std::string head = stream.seen().substr(0, stream.seen().find("\r\n\r\n"));
    // Header names may come in any case, so the head is lowered before the search. The cast to
    // unsigned char is needed because std::tolower is undefined for negative values.
    for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(head.find("content-type: text/event-stream"), std::string::npos) << head;
    EXPECT_NE(head.find("cache-control: no-cache"), std::string::npos) << head;

    // One server stream per session; requests go on beside it.
    auto second = server.get("/mcp", mcp_headers(client.caller, client.session));
    // The refusal concerns this one session's stream; the ping that follows shows that POST
    // requests are not held up by it.
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.body, "Conflict: Only one server stream is allowed per session");
    EXPECT_EQ(client.call("ping")["result"], json::object());

    // Ending the session ends its stream.
    EXPECT_EQ(
        server.request("DELETE", "/mcp", {}, mcp_headers(client.caller, client.session)).status,
        202);
    // A chunk of size zero ends a chunked reply, so this waits for the server to finish the stream
    // properly instead of just dropping the connection.
    EXPECT_TRUE(stream.read_until("\r\n0\r\n\r\n")) << stream.seen();
    // 404 and not 409: the session itself is gone, along with its claim on a stream.
    EXPECT_EQ(server.get("/mcp", mcp_headers(client.caller, client.session)).status, 404);
}
