// The device-link and note-key tools as an MCP client sees them: sessions opened pending, read by
// their code, the new device's token handed out once (whichever route asks first), lookups by
// code throttled by the client's address together with the REST route, and the caller's own
// wrapped note key with the owner's public key.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "account_rows.hpp"
#include "board_rows.hpp"
#include "kuv/platform/time.hpp"
#include "live_server.hpp"
#include "mcp_client.hpp"
#include "suite_helpers.hpp"

using namespace kuv::testing;
using nlohmann::json;

namespace {

json parsed(const std::string& text) {
    EXPECT_FALSE(text.starts_with("!")) << text;
    return json::parse(text.starts_with("!") ? "{}" : text);
}

// A four-digit code other than `taken`.
std::string other_code(const std::string& taken, int n) {
    char code[12];  // room for any int, so that optimised builds see no truncation
    std::snprintf(code, sizeof code, "%04d", n);
    return code == taken ? "9999" : code;
}

}  // namespace

TEST(McpLinkTools, LinkInitOpensAPendingSessionReadByItsCode) {
    LiveServer server;
    McpClient mcp{server, server.make_caller("alice", "link:manage"), {}};
    mcp.open();
    auto before = kuv::platform::now_utc();
    auto text = mcp.tool("kuv.link_init");
    auto after = kuv::platform::now_utc();
    auto init = parsed(text);
    const std::string code = init.value("code", ""), token = init.value("token", "");
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{4}"))) << text;
    EXPECT_EQ(token.size(), 36u);
    EXPECT_EQ(text, "{\n  \"code\": \"" + code + "\",\n  \"expires_at\": \"" +
                        init.value("expires_at", "") + "\",\n  \"token\": \"" + token + "\"\n}");
    auto expires = kuv::platform::parse_rfc3339(init.value("expires_at", ""));
    ASSERT_TRUE(expires) << text;
    EXPECT_GE(*expires, before + std::chrono::seconds(299));
    EXPECT_LE(*expires, after + std::chrono::seconds(300));

    // Pending, with nothing of the caller: no key, no token, no new device.
    EXPECT_EQ(sql_text(server,
                       "SELECT status || '|' || pub_key_initiator || '|' || "
                       "(encrypted_symkey IS NULL) FROM link_sessions WHERE token = '" +
                           token + "'"),
              "pending||1");
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM devices WHERE identity_id = '" +
                                    mcp.caller.identity_id + "'"),
              1);

    EXPECT_EQ(mcp.tool("kuv.link_status", {{"code", code}}), "{\n  \"status\": \"pending\"\n}");
    EXPECT_EQ(parsed(mcp.tool("kuv.link_info", {{"code", code}})),
              json({{"code", code},
                    {"expires_at", init["expires_at"]},
                    {"status", "pending"},
                    {"token", token}}));
    // The REST routes see the same session.
    EXPECT_EQ(server.get("/link/status/" + token).body, R"({"status":"pending"})");
}

TEST(McpLinkTools, TheNewDevicesTokenIsHandedOutOnce) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    McpClient mcp{server, server.make_caller("helper", "link:manage"), {}};
    mcp.open();

    // Through the MCP tool first: the REST status afterwards has no token left.
    auto first = parsed(mcp.tool("kuv.link_init"));
    const std::string code = first.value("code", ""), token = first.value("token", "");
    auto confirmed = server.send_json("POST", "/link/confirm",
                                      {{"token", token}, {"device_name", "phone"}}, alice.auth());
    ASSERT_EQ(confirmed.status, 200) << confirmed.body;
    auto info = parsed(mcp.tool("kuv.link_info", {{"code", code}}));
    EXPECT_EQ(info["status"], "confirmed");
    EXPECT_FALSE(info.contains("jwt"));

    auto status = parsed(mcp.tool("kuv.link_status", {{"code", code}}));
    EXPECT_EQ(status["status"], "confirmed");
    ASSERT_TRUE(status.contains("jwt")) << status.dump();
    auto claims = jwt_claims(status["jwt"]);
    EXPECT_EQ(claims["identity_id"], alice.identity_id);
    EXPECT_EQ(sql_text(server, "SELECT name FROM devices WHERE id = '" +
                                   claims["sub"].get<std::string>() + "'"),
              "phone");
    EXPECT_EQ(mcp.tool("kuv.link_status", {{"code", code}}), "{\n  \"status\": \"confirmed\"\n}");
    EXPECT_EQ(server.get("/link/status/" + token).body, R"({"status":"confirmed"})");

    // Through REST first: the tool then answers the status without a token.
    auto second = parsed(mcp.tool("kuv.link_init"));
    ASSERT_EQ(server.send_json("POST", "/link/confirm", {{"token", second["token"]}}, alice.auth())
                  .status,
              200);
    auto rest = server.get("/link/status/" + second["token"].get<std::string>()).json();
    EXPECT_TRUE(rest.contains("jwt")) << rest.dump();
    EXPECT_EQ(mcp.tool("kuv.link_status", {{"code", second["code"]}}),
              "{\n  \"status\": \"confirmed\"\n}");
}

TEST(McpLinkTools, Refusals) {
    LiveServer server;
    McpClient mcp{server, server.make_caller("alice", "link:manage"), {}};
    mcp.open();
    McpClient notes_only{server, server.make_caller("bob", "notes:read boards:read"), {}};
    notes_only.open();
    auto live = parsed(mcp.tool("kuv.link_init"));
    const std::string code = live.value("code", "");
    auto lapsed = parsed(mcp.tool("kuv.link_init"));
    expire_link_session(server, lapsed.value("token", ""));

    struct Case {
        std::string got;
        std::string want;
    };
    const Case cases[] = {
        // Bad arguments come before the scope test.
        {notes_only.tool("kuv.link_status"), "-32602 missing field `code`"},
        {mcp.tool("kuv.link_info", {{"code", 1234}}),
         "-32602 invalid type: integer `1234`, expected a string"},
        {mcp.tool("kuv.get_dek", {{"note_id", 7}}),
         "-32602 invalid type: integer `7`, expected a formatted UUID string"},
        {notes_only.tool("kuv.link_init"), "!missing scope: link:manage"},
        {notes_only.tool("kuv.link_status", {{"code", code}}), "!missing scope: link:manage"},
        {notes_only.tool("kuv.link_info", {{"code", code}}), "!missing scope: link:manage"},
        {mcp.tool("kuv.get_dek", {{"note_id", mcp.caller.identity_id}}),
         "!missing scope: notes:read"},
        // A code of another shape finds nothing; neither does an unused one.
        {mcp.tool("kuv.link_status", {{"code", "12345"}}), "!link session not found"},
        {mcp.tool("kuv.link_info", {{"code", " " + code}}), "!link session not found"},
        {mcp.tool("kuv.link_info", {{"code", other_code(code, 1)}}), "!link session not found"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    // The refused link_init stored nothing.
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM link_sessions"), 2);
}

// A session past its 300 seconds is reported as expired by its code, without the device token
// even when it was confirmed; a code that only a session stored as expired holds finds nothing.
TEST(McpLinkTools, ALapsedSessionReadsAsExpired) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    McpClient mcp{server, server.make_caller("helper", "link:manage"), {}};
    mcp.open();
    auto pending = parsed(mcp.tool("kuv.link_init"));
    auto confirmed = parsed(mcp.tool("kuv.link_init"));
    ASSERT_EQ(
        server.send_json("POST", "/link/confirm", {{"token", confirmed["token"]}}, alice.auth())
            .status,
        200);
    for (const auto* s : {&pending, &confirmed}) {
        const std::string code = s->value("code", ""), token = s->value("token", "");
        SCOPED_TRACE(code);
        expire_link_session(server, token);
        EXPECT_EQ(mcp.tool("kuv.link_status", {{"code", code}}), "{\n  \"status\": \"expired\"\n}");
        EXPECT_EQ(parsed(mcp.tool("kuv.link_info", {{"code", code}})),
                  json({{"code", code},
                        {"expires_at", sql_text(server,
                                                "SELECT expires_at FROM link_sessions "
                                                "WHERE token = '" +
                                                    token + "'")},
                        {"status", "expired"},
                        {"token", token}}));
    }
    // The confirmed session's token was never handed out, and stays unreachable.
    EXPECT_EQ(server.get("/link/status/" + confirmed.value("token", "")).body,
              R"({"status":"expired"})");

    // A code of its own, so that neither lapsed session above answers for it.
    std::string own = "0000";
    while (own == pending.value("code", "") || own == confirmed.value("code", ""))
        own = other_code(own, std::stoi(own) + 1);
    auto stored = parsed(mcp.tool("kuv.link_init"));
    ASSERT_TRUE(
        server.db().run(kuv::storage::execute,
                        "UPDATE link_sessions SET status = 'expired', code = ? WHERE token = ?",
                        own, stored.value("token", "")));
    EXPECT_EQ(mcp.tool("kuv.link_status", {{"code", own}}), "!link session not found");
}

TEST(McpLinkTools, LookupsByCodeAreThrottledByTheClientsAddress) {
    LiveServer server;
    McpClient alice{server, server.make_caller("alice", "link:manage"), {}};
    alice.open();
    McpClient bob{server, server.make_caller("bob", "link:manage"), {}};
    bob.open();
    const std::string code = parsed(alice.tool("kuv.link_init")).value("code", "");
    // A hit does not count.
    EXPECT_EQ(alice.tool("kuv.link_status", {{"code", code}}), "{\n  \"status\": \"pending\"\n}");
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(alice.tool("kuv.link_info", {{"code", other_code(code, n)}}),
                  "!link session not found");

    // The misses of this address now refuse every lookup by code, hits included, whoever asks
    // and through whichever route.
    const std::string limited = "!rate limited: too many unknown link codes, try later";
    EXPECT_EQ(alice.tool("kuv.link_status", {{"code", code}}), limited);
    EXPECT_EQ(bob.tool("kuv.link_info", {{"code", code}}), limited);
    EXPECT_EQ(server.get("/link/by-code/" + code).status, 429);
    // Opening a session is no lookup.
    EXPECT_FALSE(alice.tool("kuv.link_init").starts_with("!"));
}

TEST(McpKeyTools, GetDekAnswersTheCallersOwnKeyWithTheOwnersPublicKey) {
    LiveServer server;
    Caller owner = server.make_caller("owner");
    Caller friend_ = server.make_caller("friend");
    std::string board = create_board(server, owner, "Shared");
    std::string note = insert_note(server, board);
    std::string keyless = insert_note(server, board);
    std::string unkeyed_owner_note = insert_note(server, create_board(server, friend_, "Own"));
    ASSERT_EQ(
        server
            .send_json("PUT", "/notes/" + note + "/dek", {{"encrypted_dek", "AB01"}}, owner.auth())
            .status,
        204);
    ASSERT_EQ(server
                  .send_json("PUT", "/notes/" + note + "/deks/" + friend_.identity_id,
                             {{"encrypted_dek", "c0ffee"}}, owner.auth())
                  .status,
              204);
    share_note(server, keyless, owner, friend_, "read");

    McpClient as_owner{server, owner, {}}, as_friend{server, friend_, {}};
    as_owner.open();
    as_friend.open();
    std::string upper = note;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    struct Case {
        std::string got;
        std::string want;
    };
    // Without a public key the owner's key is left out.
    const Case without_key[] = {
        {as_owner.tool("kuv.get_dek", {{"note_id", note}}), "{\n  \"encrypted_dek\": \"ab01\"\n}"},
        {as_friend.tool("kuv.get_dek", {{"note_id", upper}}),
         "{\n  \"encrypted_dek\": \"c0ffee\"\n}"},
    };
    for (const auto& c : without_key) EXPECT_EQ(c.got, c.want);

    ASSERT_TRUE(server.db().run(kuv::storage::execute,
                                "UPDATE identities SET public_key_x25519 = x'00ff10' WHERE id = ?",
                                owner.identity_id));
    ASSERT_TRUE(server.db().run(kuv::storage::execute,
                                "UPDATE identities SET public_key_x25519 = x'aa' WHERE id = ?",
                                friend_.identity_id));
    const Case cases[] = {
        // The owner's own key never carries a public key, even when the owner has one.
        {as_owner.tool("kuv.get_dek", {{"note_id", note}}), "{\n  \"encrypted_dek\": \"ab01\"\n}"},
        {as_friend.tool("kuv.get_dek", {{"note_id", note}}),
         "{\n  \"encrypted_dek\": \"c0ffee\",\n  \"owner_pubkey_x25519\": \"00ff10\"\n}"},
        // A share without a key, a note of one's own without a key row, and no note at all.
        {as_friend.tool("kuv.get_dek", {{"note_id", keyless}}), "!DEK not found"},
        {as_friend.tool("kuv.get_dek", {{"note_id", unkeyed_owner_note}}), "!DEK not found"},
        {as_owner.tool("kuv.get_dek", {{"note_id", "00000000-0000-4000-8000-000000000000"}}),
         "!DEK not found"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}
