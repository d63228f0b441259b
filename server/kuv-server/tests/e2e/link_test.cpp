// Device linking as clients see it: both flows end to end, the code format, sessions that are
// not pending, expiry after 300 seconds, the device token handed out once, and the throttle on
// lookups by code that find nothing and on opening sessions; codes free among live sessions.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "account_rows.hpp"
#include "board_rows.hpp"
#include "error_bodies.hpp"
#include "kuv/platform/time.hpp"
#include "live_server.hpp"
#include "suite_helpers.hpp"

using namespace kuv::testing;
using nlohmann::json;
using ordered = nlohmann::ordered_json;  // bodies compared as written, member order included

namespace {

// The expectation does not stop the helper, because the stopping macros need a void function. On a
// refusal the body is still parsed, and the caller then fails at its first at(). With a valid
// Authorization header the session opens already confirmed; with none or a refused one it opens
// pending.
json init(LiveServer& s, const HeaderList& headers = {}) {
    auto r = s.request("POST", "/link/init", {}, headers);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json();
}

// A code that no session has.
std::string unused_code(LiveServer& s) {
    // Asks the database rather than the server, so the search uses up none of the lookups the
    // throttle counts. A row of any status rules its code out. The answer holds until the next
    // session is opened, and it is empty when all 10000 codes have rows.
    for (int n = 0; n < 10000; ++n) {
        // Four digits and the closing zero: 7 becomes "0007", and n stops at 9999, so nothing is
        // cut off.
        char code[5];
        std::snprintf(code, sizeof code, "%04d", n);
        if (sql_count(s, std::string("SELECT COUNT(*) FROM link_sessions WHERE code = '") + code +
                             "'") == 0)
            return code;
    }
    return "";
}

}  // namespace

TEST(Link, NewClientIsConfirmedBySignedInDevice) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    // The server picks the expiry at some moment between this reading and the one after init, so
    // the two bounds below need no tolerance for a slow machine.
    auto before = kuv::platform::now_utc();
    json s = init(server);
    auto after = kuv::platform::now_utc();
    std::string token = s.at("token"), code = s.at("code");
    EXPECT_EQ(token.size(), 36u);
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{4}")));
    auto expires = kuv::platform::parse_rfc3339(s.at("expires_at").get<std::string>());
    // Stops the test here, since the next two lines dereference the parsed time.
    ASSERT_TRUE(expires);
    EXPECT_GE(*expires, before + std::chrono::seconds(300));
    EXPECT_LE(*expires, after + std::chrono::seconds(300));

    // Comparing the whole body also proves that a pending session has no jwt member at all in this
    // answer, whereas the lookup by code below spells it out as null.
    EXPECT_EQ(server.get("/link/status/" + token).body, R"({"status":"pending"})");
    auto by_code = server.get("/link/by-code/" + code);
    ASSERT_EQ(by_code.status, 200) << by_code.body;
    // Plain json sorts its members by name and would put expires_at first when dumped; the ordered
    // kind keeps them as listed here, which is what the body must match.
    EXPECT_EQ(by_code.body, ordered({{"token", token},
                                     {"status", "pending"},
                                     {"jwt", nullptr},
                                     {"expires_at", s.at("expires_at")}})
                                .dump());
    EXPECT_EQ(server.get("/link/" + token).body, ordered({{"token", token},
                                                          {"code", code},
                                                          {"status", "pending"},
                                                          {"expires_at", s.at("expires_at")}})
                                                     .dump());

    // The refused attempt must leave the session pending, or the signed-in confirmation that
    // follows would get 400 instead of 200.
    EXPECT_EQ(server.send_json("POST", "/link/confirm", {{"token", token}}).status, 401);
    auto confirmed = server.send_json("POST", "/link/confirm",
                                      {{"token", token}, {"device_name", "laptop"}}, alice.auth());
    EXPECT_EQ(confirmed.status, 200) << confirmed.body;
    EXPECT_EQ(confirmed.body, R"({"status":"confirmed"})");
    // Confirming twice must not add a second device. The count of 2 below is the device from
    // make_caller plus the one made by the first confirmation; a third would mean this call had an
    // effect.
    auto again = server.send_json("POST", "/link/confirm", {{"token", token}}, alice.auth());
    expect_api_error(again, 400, "bad_request", "bad request: link session is not pending");
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM devices WHERE identity_id = '" +
                                    alice.identity_id + "'"),
              2);

    // The new client polls once and takes the token; it is handed out that once.
    auto status = server.get("/link/status/" + token);
    // This has to be the first status request after the confirmation, as the answer that carries
    // the token also removes it from the session.
    ASSERT_EQ(status.status, 200);
    auto st = status.json();
    EXPECT_EQ(st.at("status"), "confirmed");
    std::string jwt = st.at("jwt");
    auto claims = jwt_claims(jwt);
    // The token belongs to alice's identity but to a new device: its sub is the id of the row that
    // took the name sent with the confirmation.
    EXPECT_EQ(claims.at("identity_id"), alice.identity_id);
    EXPECT_EQ(sql_text(server, "SELECT name FROM devices WHERE id = '" +
                                   claims.at("sub").get<std::string>() + "'"),
              "laptop");
    // Both ways of asking read the same stored token, so taking it by status leaves nothing for a
    // lookup by code. The column is emptied while the session itself stays confirmed.
    EXPECT_EQ(server.get("/link/status/" + token).body, R"({"status":"confirmed"})");
    EXPECT_TRUE(server.get("/link/by-code/" + code).json().at("jwt").is_null());
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM link_sessions WHERE token = '" + token +
                                    "' AND encrypted_symkey IS NULL"),
              1);
    EXPECT_EQ(server.get("/link/" + token).json().at("status"), "confirmed");
}

TEST(Link, SignedInClientOpensAConfirmedSession) {
    LiveServer server({"--legacy-device-tokens"});
    Caller alice = server.make_caller("alice");
    json s = init(server, alice.auth());
    std::string token = s.at("token"), code = s.at("code");
    // The three members describe the session: its own token, the code and the expiry. A fourth
    // would be the device token, which has to go to whoever looks the session up and not to the
    // client that opened it.
    EXPECT_EQ(s.size(), 3u);  // no token in the answer
    // Opening the session while signed in has already created the device. The query cannot match
    // alice's first device, which make_caller names "test" and gives non-empty keys.
    auto cli = sql_text(server, "SELECT id FROM devices WHERE identity_id = '" + alice.identity_id +
                                    "' AND name = 'CLI' AND pub_key_x25519 "
                                    "= '' AND pub_key_ed25519 = ''");
    ASSERT_FALSE(cli.empty());
    EXPECT_EQ(server.get("/link/" + token).json().at("status"), "confirmed");
    // There is no pending step left in this flow, so even the identity that opened the session
    // cannot confirm it.
    expect_api_error(server.send_json("POST", "/link/confirm", {{"token", token}}, alice.auth()),
                     400, "bad_request", "bad request: link session is not pending");

    // The other client types the code and receives the token, once.
    auto r = server.get("/link/by-code/" + code);
    ASSERT_EQ(r.status, 200) << r.body;
    std::string jwt = r.json().at("jwt");
    auto claims = jwt_claims(jwt);
    EXPECT_EQ(claims.at("sub"), cli);
    // 2592000 seconds are 30 * 86400, so the token lasts thirty days from its issue.
    EXPECT_EQ(claims.at("exp").get<std::int64_t>() - claims.at("iat").get<std::int64_t>(), 2592000);
    EXPECT_EQ(server.get("/identity/me", {{"Authorization", "Bearer " + jwt}}).status, 200);
    // Here the token went out through the code, and afterwards neither the code nor the status
    // request gives it again.
    EXPECT_TRUE(server.get("/link/by-code/" + code).json().at("jwt").is_null());
    EXPECT_EQ(server.get("/link/status/" + token).body, R"({"status":"confirmed"})");

    // A token that is refused opens a pending session like none at all.
    json pending = init(server, {{"Authorization", "Bearer nonsense"}});
    EXPECT_EQ(server.get("/link/" + pending.at("token").get<std::string>()).json().at("status"),
              "pending");
}

TEST(Link, ConfirmWithoutADeviceNameAndUnknownSessions) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    // The null entry means the member is left out of the body, not sent as null. The empty string
    // is sent as it is.
    for (const json& name : {json(nullptr), json("")}) {
        std::string token = init(server).at("token");
        json body = {{"token", token}};
        if (!name.is_null()) body["device_name"] = name;
        ASSERT_EQ(server.send_json("POST", "/link/confirm", body, alice.auth()).status, 200);
        // Every round has its own session and so its own device, which is found through the sub of
        // the token just handed out.
        std::string sub =
            jwt_claims(server.get("/link/status/" + token).json().at("jwt")).at("sub");
        // The default name fills in for a missing member only; an empty name is stored as empty.
        EXPECT_EQ(sql_text(server, "SELECT name FROM devices WHERE id = '" + sub + "'"),
                  name.is_null() ? "Web Browser" : "");
    }
    for (const char* path : {"/link/no-such", "/link/status/no-such"})
        expect_api_error(server.get(path), 404, "not_found", "not found");
    expect_api_error(
        server.send_json("POST", "/link/confirm", {{"token", "no-such"}}, alice.auth()), 404,
        "not_found", "not found");
    // A body without the token member fails as malformed with 422, while a well-formed token that
    // matches no session gets 404 above.
    EXPECT_EQ(server.send_json("POST", "/link/confirm", json::object(), alice.auth()).status, 422);
}

TEST(Link, CodeFormatIsCheckedFirst) {
    LiveServer server;
    // The fourth entry is a full-width digit one in percent-encoded UTF-8 followed by 234: four
    // characters, but not four ASCII digits. The last two start with a plus sign and a space,
    // which a lenient number parser would accept.
    for (const char* code : {"123", "12345", "12a4", "%EF%BC%91234", "+123", "%20123"}) {
        expect_api_error(server.get(std::string("/link/by-code/") + code), 400, "bad_request",
                         "bad request: code must be 4 ASCII digits");
    }
    // None of them counted as a miss.
    std::string unknown = unused_code(server);
    // Six malformed codes went before this, and an address is refused after five misses. Had they
    // been counted, this lookup would get 429 instead of 404.
    expect_api_error(server.get("/link/by-code/" + unknown), 404, "not_found", "not found");
}

TEST(Link, SessionsLapseAfterTheirTime) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    json pending = init(server);
    json confirmed = init(server, alice.auth());
    // Pending and confirmed sessions must end alike: still found by token and reported as expired,
    // but no longer found by code.
    for (const json& s : {pending, confirmed}) {
        std::string token = s.at("token");
        expire_link_session(server, token);
        EXPECT_EQ(server.get("/link/" + token).json().at("status"), "expired");
        EXPECT_EQ(server.get("/link/status/" + token).body, R"({"status":"expired"})");
        expect_api_error(server.get("/link/by-code/" + s.at("code").get<std::string>()), 404,
                         "not_found", "not found");
        // The answer is 400 and not 404 because the session is still known by its token; it has
        // merely stopped being pending.
        expect_api_error(
            server.send_json("POST", "/link/confirm", {{"token", token}}, alice.auth()), 400,
            "bad_request", "bad request: link session is not pending");
    }
    // The lapsed confirmed session never handed its token out.
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM link_sessions WHERE token = '" +
                                    confirmed.at("token").get<std::string>() +
                                    "' AND encrypted_symkey IS NOT NULL"),
              1);
}

TEST(Link, LookupsThatFindNothingAreThrottled) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    json live = init(server, alice.auth());
    // The loop below looks this code up six times, one more than the misses an address is allowed,
    // so hits counted by mistake would already show there as 429.
    std::string code = live.at("code");
    std::string unknown = unused_code(server);
    // A hit does not count.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(server.get("/link/by-code/" + code).status, 200);
    // These five use up the address's whole share and still get the ordinary 404; the sixth is the
    // first to be refused.
    for (int i = 0; i < 5; ++i)
        expect_api_error(server.get("/link/by-code/" + unknown), 404, "not_found", "not found");
    auto limited = server.get("/link/by-code/" + unknown);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.json().at("code"), "rate_limited");
    // While refused, a live code is refused too, and hands out nothing.
    EXPECT_EQ(server.get("/link/by-code/" + code).status, 429);
    // Sessions stay reachable by their token.
    EXPECT_EQ(server.get("/link/" + live.at("token").get<std::string>()).status, 200);

    // Other addresses have their own share, and all of them together a common limit.
    auto from = [&](const std::string& address, const std::string& c) {
        // LiveServer::get uses one fixed source address, so curl is needed to come from others;
        // Linux accepts the whole loopback block as local. The body is thrown away and the status
        // code is all that is printed. Without --fail, curl exits with 0 for a 404 or 429 too.
        int rc = 0;
        std::string out = run_capture("curl -s -o /dev/null -w '%{http_code}' --interface " +
                                          address + " " + server.base_url() + "/link/by-code/" + c,
                                      &rc);
        EXPECT_EQ(rc, 0);
        return out;
    };
    int refused = 0;
    // Seven addresses make five lookups each, 35 in all. None goes beyond its own share of five,
    // so a 429 here can only come from the common limit, which has 25 left: 35 - 25 = 10.
    for (int a = 2; a <= 8; ++a)
        for (int i = 0; i < 5; ++i)
            if (from("127.0.0." + std::to_string(a), unknown) == "429") ++refused;
    // 30 misses in all: the first client's 5 and 25 more; the remaining 10 are refused.
    EXPECT_EQ(refused, 10);
    // This address has not asked before and the code is live, yet it is refused because the common
    // limit is used up.
    EXPECT_EQ(from("127.0.0.9", code), "429");
}

// A new session never shares its code with a live one, so a lookup by code cannot lead a user
// to a session someone else opened with the same code; expired and lapsed sessions hold none.
// Opening sessions is limited per address.
TEST(Link, ANewSessionTakesAFreeCodeAndOpeningIsThrottled) {
    LiveServer server;
    auto held = [&](const std::string& which) {
        // Writes 5000 sessions straight into the table, one for each code of the wanted parity, so
        // they do not count as openings. The tokens carry the number, which keeps the two halves
        // apart. A failed assertion leaves the lambda, not the test.
        ASSERT_TRUE(server.db().run(
            kuv::storage::execute,
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
            "INSERT INTO link_sessions (token, code, status, pub_key_initiator, expires_at) "
            "SELECT 'held-' || i, printf('%04d', i), 'pending', '', ? FROM n WHERE i % 2 = ?",
            kuv::platform::format_rfc3339(kuv::platform::now_utc() + std::chrono::seconds(300)),
            which == "even" ? 0 : 1));
    };
    held("even");
    std::set<std::string> opened;
    for (int i = 0; i < 8; ++i) {
        std::string code = init(server).at("code");
        // With the even codes held, a free code must end in an odd digit. Codes drawn without a
        // look at the table would pass all eight rounds by chance about once in 256 runs.
        EXPECT_EQ((code.back() - '0') % 2, 1) << code;
        EXPECT_TRUE(opened.insert(code).second) << code;
    }
    // Removes the eight sessions opened above, so that adding the odd half leaves each of the
    // 10000 codes with exactly one row.
    ASSERT_TRUE(server.db().run(kuv::storage::execute,
                                "DELETE FROM link_sessions WHERE token NOT LIKE 'held-%'"));
    held("odd");
    // The ninth opening from this address. It is refused for want of a code and not by the
    // throttle, as the message shows, and the count below proves that it left no row behind.
    expect_api_error(server.request("POST", "/link/init"), 429, "rate_limited",
                     "rate limited: no free link code, try later");
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM link_sessions"), 10000);

    // The held codes are released in two ways: the even half by its status, the odd half by a time
    // in the past. The second update picks pending rows, so it must come after this one to leave
    // the even half's times alone.
    ASSERT_TRUE(server.db().run(
        kuv::storage::execute,
        "UPDATE link_sessions SET status = 'expired' WHERE CAST(code AS INTEGER) % 2 = 0"));
    ASSERT_TRUE(server.db().run(
        kuv::storage::execute, "UPDATE link_sessions SET expires_at = ? WHERE status = 'pending'",
        kuv::platform::format_rfc3339(kuv::platform::now_utc() - std::chrono::seconds(1))));
    // Eight openings, the refused one and this one make ten, so the refused opening counts towards
    // the limit as well.
    init(server);

    // The tenth opening from this address in the minute was the last.
    expect_api_error(server.request("POST", "/link/init"), 429, "rate_limited",
                     "rate limited: too many link sessions, try later");
    // A different source address still gets a session, which shows that the limit is not shared by
    // all clients.
    int rc = 0;
    std::string other = run_capture(
        "curl -s -o /dev/null -w '%{http_code}' -X POST --interface "
        "127.0.0.2 " +
            server.base_url() + "/link/init",
        &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(other, "201");
}

// A confirmed session whose stored token is not text hands nothing out and keeps the value.
TEST(Link, ATokenThatCannotBeSentIsNotTakenOut) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    std::string token = init(server, alice.auth()).at("token");
    // Replaces the stored token with a single byte that is not valid UTF-8 and so cannot stand in
    // a JSON string.
    ASSERT_TRUE(server.db().run(kuv::storage::execute,
                                "UPDATE link_sessions SET encrypted_symkey = x'ff' WHERE token = ?",
                                token));
    // The body is the same as after a token was taken, so the client sees no error; the row
    // checked below shows that the value was not removed.
    EXPECT_EQ(server.get("/link/status/" + token).body, R"({"status":"confirmed"})");
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM link_sessions WHERE token = '" + token +
                                    "' AND encrypted_symkey = x'ff'"),
              1);
}
