/*
 * Builds JSON-RPC requests, posts them through `LiveServer` and turns the replies into JSON or
 * short strings that tests can compare. `open()` comes first: it stores the session id that later
 * posts, and `ask_mcp`, send as a header. Each post uses a fresh connection, so only that header
 * ties the calls together.
 */
#pragma once
// A test's MCP client against the live server: JSON-RPC messages posted to "/mcp" with an access
// token, replies read from their one-event stream.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "live_server.hpp"

namespace kuv::testing {

inline HeaderList mcp_headers(const Caller& c, const std::string& session = {}) {
    HeaderList h = c.auth();
    h.emplace_back("Accept", "application/json, text/event-stream");
    // The `initialize` post has no session yet, so the header is left out then.
    if (!session.empty()) h.emplace_back("Mcp-Session-Id", session);
    return h;
}

inline nlohmann::json rpc(const std::string& method,
                          nlohmann::json params = nlohmann::json::object(), int id = 1) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// The JSON-RPC message of a one-event reply stream.
inline nlohmann::json event_data(const HttpReply& r) {
    std::string data;
    std::size_t at = 0;
    while ((at = r.body.find("data: ", at)) != std::string::npos) {
        // Skips the six characters of "data: ": in "data: {}\n" `at` is 0 and `end` 8, so two
        // characters, "{}", are taken. On a last line without a newline `end` is npos; `substr`
        // then stops at the end of the body and the next search ends the loop.
        auto end = r.body.find('\n', at);
        data += r.body.substr(at + 6, end - at - 6);
        at = end;
    }
    // A body without a data line leaves `data` empty, and parsing that throws.
    return nlohmann::json::parse(data);
}

struct McpClient {
    // A reference, so the server must outlive the client.
    LiveServer& server;
    Caller caller;
    std::string session;

    // `as` sends another caller's token within this client's session.
    HttpReply post(const nlohmann::json& message, const Caller* as = nullptr) {
        return server.send_json("POST", "/mcp", message, mcp_headers(as ? *as : caller, session));
    }
    void open(const std::string& revision = "2025-06-18") {
        auto r = post(rpc("initialize", {{"protocolVersion", revision},
                                         {"capabilities", nlohmann::json::object()},
                                         {"clientInfo", {{"name", "test"}, {"version", "1"}}}}));
        // A failed ASSERT leaves only `open()`; the calling test runs on.
        ASSERT_EQ(r.status, 200) << r.body;
        session = r.header("mcp-session-id");
        ASSERT_FALSE(session.empty());
        // A notification carries no id, so it is built without `rpc` and only its status is
        // checked.
        auto note = post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
        ASSERT_EQ(note.status, 202) << note.body;
    }
    nlohmann::json call(const std::string& method,
                        nlohmann::json params = nlohmann::json::object()) {
        auto r = post(rpc(method, std::move(params), 7));
        EXPECT_EQ(r.status, 200) << r.body;
        return event_data(r);
    }
    // A "tools/call"; the result text with "!" in front for an error result, or "-32602 ..."
    // for a JSON-RPC error.
    std::string tool(const std::string& name, nlohmann::json arguments = nlohmann::json::object()) {
        auto m = call("tools/call", {{"name", name}, {"arguments", std::move(arguments)}});
        if (m.contains("error"))
            return std::to_string(m["error"]["code"].get<int>()) + " " +
                   m["error"]["message"].get<std::string>();
        std::string text = m["result"]["content"][0]["text"];
        return m["result"]["isError"].get<bool>() ? "!" + text : text;
    }
};

// A POST of `message` to "/mcp" in `client`'s session, spoken raw over HTTP/1.1.
inline std::string ask_mcp(const std::string& authority, const McpClient& client,
                           const nlohmann::json& message) {
    const std::string body = message.dump();
    // Only builds the text; the caller sends it. Content-Length counts the bytes of the same dump
    // that is appended.
    return "POST /mcp HTTP/1.1\r\nHost: " + authority + "\r\nAuthorization: Bearer " +
           client.caller.token +
           "\r\nAccept: application/json, text/event-stream\r\nContent-Type: "
           "application/json\r\nMcp-Session-Id: " +
           client.session + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

}  // namespace kuv::testing
