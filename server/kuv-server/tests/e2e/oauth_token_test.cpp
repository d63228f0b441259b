// The token endpoint's grants, refusals in their order, rotation and revocation.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kuv/platform/time.hpp"
#include "kuv/storage/query.hpp"
#include "live_server.hpp"
#include "oauth_client.hpp"
#include "suite_helpers.hpp"

using namespace kuv::testing;

namespace {

// Moves the expiry of every row the client has in the table, not just the newest one, so codes or
// tokens a test still needs must be issued after the call. The table name is joined into the SQL
// because a placeholder can stand only for a value; the time and the client id are bound.
void age_rows(LiveServer& s, std::string_view table, const std::string& client_id,
              std::chrono::seconds by) {
    // Counted back from the present, not from the row's former expiry, so one second is enough to
    // make a row expired whatever its lifetime was.
    auto past = kuv::platform::now_utc() - by;
    const std::string sql =
        "UPDATE " + std::string(table) + " SET expires_at = ? WHERE client_id = ?";
    auto r = s.db().run([&](kuv::storage::Connection& c) {
        return kuv::storage::execute(c, sql, past, client_id);
    });
    // A failed ASSERT leaves only this helper. The calling test runs on and will then also fail at
    // its own check for expiry.
    ASSERT_TRUE(r);
}

}  // namespace

// The flow is set up with two scopes but the approval names one, so the reply and both requests
// that follow show which of the two sets the token carries.
TEST(OAuthToken, ACodeBecomesAccessAndRefreshTokens) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice, "notes:read boards:read");
    auto r = flow.exchange(flow.approve({{"scope", "boards:read"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("cache-control"), "no-store");
    auto j = r.json();
    EXPECT_EQ(j["token_type"], "Bearer");
    // The accepted range is 890 to 900, which leaves up to ten seconds for a slow run between
    // issuing the token and reporting its remaining life.
    EXPECT_GE(j["expires_in"].get<int>(), 890);
    EXPECT_LE(j["expires_in"].get<int>(), 900);
    EXPECT_EQ(j["scope"], "boards:read");
    // 36 characters is a UUID in text form: 32 hex digits and four hyphens. The refresh test
    // relies on this when it strips the hyphens.
    EXPECT_EQ(j["refresh_token"].get<std::string>().size(), 36u);
    // Compared on the raw text to fix access_token as the first member; looking fields up by name
    // would pass in any order.
    EXPECT_TRUE(r.body.starts_with(R"({"access_token":")"));
    // The token is the caller's, within its scope.
    HeaderList bearer = {{"Authorization", "Bearer " + j["access_token"].get<std::string>()}};
    EXPECT_EQ(server.get("/boards", bearer).status, 200);
    // notes:read was given to the flow but left out of the approval, so this 403 shows that the
    // approved scope decides.
    auto narrow = server.get("/notes/legacy-text", bearer);
    EXPECT_EQ(narrow.status, 403);
    EXPECT_EQ(
        narrow.body,
        R"({"code":"forbidden","message":"forbidden: insufficient scope","protocol_version":"1.0"})");
}

// The table starts from a form that would succeed and spoils it, so the message can be traced to
// the change. The steps after it cover what a refusal does to the code itself.
TEST(OAuthToken, CodeGrantRefusalsInOrder) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice);
    // Returns a fresh map on each call, so a case can overwrite or erase fields without affecting
    // the next one.
    auto base = [&](const std::string& code) {
        return std::map<std::string, std::string>{{"grant_type", "authorization_code"},
                                                  {"code", code},
                                                  {"redirect_uri", flow.redirect_uri},
                                                  {"client_id", flow.client_id},
                                                  {"code_verifier", flow.pkce.verifier}};
    };
    struct Case {
        const char* name;
        std::map<std::string, std::string> changes;
        std::vector<std::string> drop;
        std::string message;
    };
    // The second row fixes the order of checks: with both code and client_id gone, the answer
    // names the code. The other rows spoil a single field each.
    const Case cases[] = {
        {"unknown grant", {{"grant_type", "password"}}, {}, "unsupported grant_type: password"},
        {"no code nor client", {}, {"code", "client_id"}, "missing code"},
        {"no redirect uri", {}, {"redirect_uri"}, "missing redirect_uri"},
        {"no client", {}, {"client_id"}, "missing client_id"},
        {"no verifier", {}, {"code_verifier"}, "missing code_verifier"},
        {"unknown code", {{"code", "nope"}}, {}, "invalid_grant"},
        {"other client", {{"client_id", "other"}}, {}, "invalid_grant: client mismatch"},
        {"trailing slash",
         {{"redirect_uri", flow.redirect_uri + "/"}},
         {},
         "invalid_grant: redirect_uri mismatch"},
        {"wrong verifier",
         {{"code_verifier", "wrong"}},
         {},
         "invalid_grant: PKCE verification failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own code. A failed attempt can use a code up, and a shared one would
        // then answer "code already used" instead of the message under test.
        auto form = base(flow.approve());
        for (const auto& [k, v] : c.changes) form[k] = v;
        for (const auto& k : c.drop) form.erase(k);
        auto r = flow.token(form);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(reason(r), "bad request: " + c.message);
    }
    // A code is used up by its first presentation, even a failed one.
    std::string code = flow.approve();
    auto wrong = base(code);
    wrong["code_verifier"] = "wrong";
    EXPECT_EQ(reason(flow.token(wrong)), "bad request: invalid_grant: PKCE verification failed");
    // This request is correct in every field, so the earlier attempt with the wrong verifier is
    // the only reason left for the refusal.
    EXPECT_EQ(reason(flow.exchange(code)), "bad request: invalid_grant: code already used");
    auto mismatch = base(flow.approve());
    mismatch["client_id"] = "other";
    EXPECT_EQ(reason(flow.token(mismatch)), "bad request: invalid_grant: client mismatch");
    // The map still holds the code sent with the wrong client, and base() puts the right client
    // back. A client mismatch therefore uses the code up just as a failed verifier does.
    EXPECT_EQ(reason(flow.token(base(mismatch["code"]))),
              "bad request: invalid_grant: code already used");
    // An expired code.
    std::string late = flow.approve();
    // Must stand between approve() and exchange(): the row has to exist before it can be aged. The
    // code approved further down gets a new row and is not affected.
    age_rows(server, "oauth_auth_codes", flow.client_id, std::chrono::seconds(1));
    EXPECT_EQ(reason(flow.exchange(late)), "bad request: invalid_grant: code expired");
    // A code request's scope has no effect; no grant_type never reaches the handler.
    auto scoped = base(flow.approve());
    // If the field counted, "*" would show up in the reply or fail the request. Instead the reply
    // lists the nine scopes of the approval.
    scoped["scope"] = "*";
    auto ok = flow.token(scoped);
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json()["scope"],
              "notes:read notes:write boards:read boards:write journal:read journal:write "
              "audio:read audio:write link:manage");
    EXPECT_EQ(flow.token({{"code", "x"}}).status, 422);
}

// Two threads present the same valid code together. Whether their requests really overlap depends
// on timing, so five rounds with a new code each give the race more chances to appear.
TEST(OAuthToken, TwoRedemptionsOfOneCodeAtOnceGiveExactlyOneGrant) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice);
    for (int round = 0; round < 5; ++round) {
        std::string code = flow.approve();
        // A start gate: each thread adds one and spins until the count is 2, so neither sends its
        // request before the other is running. It is declared inside the round so that it starts
        // from 0 again.
        std::atomic<int> ready{0};
        HttpReply replies[2];
        std::thread racers[2];
        for (int i = 0; i < 2; ++i) {
            // The index is captured by value because the loop changes it while the threads run.
            // Each thread writes its own reply slot, and the slots are read only after both joins,
            // so no lock is needed.
            racers[i] = std::thread([&, i] {
                ready.fetch_add(1);
                while (ready.load() < 2) std::this_thread::yield();
                replies[i] = flow.exchange(code);
            });
        }
        for (auto& t : racers) t.join();
        int granted = (replies[0].status == 200) + (replies[1].status == 200);
        EXPECT_EQ(granted, 1) << replies[0].body << " / " << replies[1].body;
        for (const auto& r : replies)
            if (r.status != 200)
                EXPECT_EQ(reason(r), "bad request: invalid_grant: code already used");
    }
}

// Follows one grant through two rotations, old to next to last. The refusals come first and use
// the old token, so the successful refresh after them also proves that none of them ended or
// rotated the grant.
TEST(OAuthToken, RefreshRotatesNeverWidensAndStopsWhenRevokedOrExpired) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice, "notes:read boards:read");
    auto first = flow.exchange(flow.approve()).json();
    const std::string old = first["refresh_token"];
    // An absent scope leaves the field out of the form altogether, which differs from sending an
    // empty one. An empty client means the flow's own.
    auto refresh = [&](const std::string& token, std::optional<std::string> scope = {},
                       std::string client = {}) {
        std::map<std::string, std::string> f = {
            {"grant_type", "refresh_token"},
            {"refresh_token", token},
            {"client_id", client.empty() ? flow.client_id : client}};
        if (scope) f["scope"] = *scope;
        return flow.token(f);
    };
    // This form lacks client_id too, so the answer shows that the token is looked for first.
    EXPECT_EQ(reason(flow.token({{"grant_type", "refresh_token"}})),
              "bad request: missing refresh_token");
    EXPECT_EQ(reason(flow.token({{"grant_type", "refresh_token"}, {"refresh_token", old}})),
              "bad request: missing client_id");
    // "abc" is not a UUID and fails on its format; the next token is well formed but matches no
    // row, hence the different message.
    EXPECT_EQ(reason(refresh("abc")), "bad request: invalid refresh_token format");
    EXPECT_EQ(reason(refresh("00000000-0000-4000-8000-000000000000")),
              "bad request: invalid_grant");
    EXPECT_EQ(reason(refresh(old, {}, "other")), "bad request: invalid_grant: client mismatch");
    // A wider scope is refused and changes nothing.
    auto wider = refresh(old, "notes:read notes:write");
    EXPECT_EQ(wider.status, 400);
    EXPECT_TRUE(reason(wider).starts_with("bad request: invalid_scope")) << reason(wider);

    // Capitals and the 32-digit form find the same row; the grant narrows on request.
    std::string upper = old;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto second = refresh(upper, "boards:read");
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(second.json()["scope"], "boards:read");
    const std::string next = second.json()["refresh_token"];
    EXPECT_NE(next, old);
    std::string plain = next;
    std::erase(plain, '-');
    // No scope is sent, and the reply still says boards:read. The narrowing from the previous
    // refresh stays with the grant; it does not spring back to the original two scopes.
    auto third = refresh(plain);
    ASSERT_EQ(third.status, 200) << third.body;
    EXPECT_EQ(third.json()["scope"], "boards:read");
    const std::string last = third.json()["refresh_token"];

    // Revocation answers 200 in every case and ends the grant.
    for (const std::string& t :
         {std::string("abc"), std::string("00000000-0000-4000-8000-000000000000"),
          third.json()["access_token"].get<std::string>()}) {
        // The three tokens are a malformed one, an unknown one and an access token. None is a
        // refresh token of this grant, so the grant must survive all three.
        auto r = post_form(server, "/oauth/revoke", form_encode({{"token", t}}));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "");
    }
    // The access token was just sent for revocation and still opens /boards, so the 200 answer
    // does not mean that anything was revoked.
    EXPECT_EQ(server
                  .get("/boards", {{"Authorization",
                                    "Bearer " + third.json()["access_token"].get<std::string>()}})
                  .status,
              200);
    // The hint is wrong on purpose, since the token is a refresh token. It must be found and
    // revoked all the same.
    auto revoked = post_form(server, "/oauth/revoke",
                             form_encode({{"token", last}, {"token_type_hint", "access_token"}}));
    EXPECT_EQ(revoked.status, 200);
    EXPECT_EQ(reason(refresh(last)), "bad request: invalid_grant: token revoked");
    // The old token was replaced two refreshes ago and gives the same message as the one revoked
    // directly.
    EXPECT_EQ(reason(refresh(old)), "bad request: invalid_grant: token revoked");
    EXPECT_EQ(post_form(server, "/oauth/revoke", "token_type_hint=x").status, 422);

    // An expired refresh token.
    auto fresh = flow.exchange(flow.approve()).json();
    // A new grant is needed here because the former one is revoked, and a revoked token would not
    // show the expiry message.
    age_rows(server, "oauth_refresh_tokens", flow.client_id, std::chrono::seconds(1));
    EXPECT_EQ(reason(refresh(fresh["refresh_token"])),
              "bad request: invalid_grant: refresh_token expired");
}

// Runs a table of scope, method and target with tokens taken straight from the server helper, then
// compares a device token and a token for an unknown device.
TEST(OAuthScopes, AccessTokensAreHeldToTheirAreaDeviceTokensAreNot) {
    LiveServer server({"--legacy-device-tokens"});
    Caller alice = server.make_caller("alice");
    auto with = [&](const std::string& scope) {
        return HeaderList{{"Authorization", "Bearer " + server.access_token(alice, scope)}};
    };
    struct Case {
        std::string scope;
        std::string method, target;
        int status;
    };
    // Reading does not cover writing, and /export needs more than notes:read: adding boards:read
    // opens it. "*" and "mcp:*" pass where they are tried, but "notes:*" is no wildcard and does
    // not even grant reading a note.
    const std::vector<Case> cases = {
        {"boards:read", "GET", "/boards", 200},
        {"boards:read", "POST", "/boards", 403},
        {"notes:read", "GET", "/boards", 403},
        {"notes:read", "GET", "/notes/legacy-text", 200},
        {"journal:read", "GET", "/journal", 200},
        {"journal:read", "POST", "/journal", 403},
        {"notes:read", "GET", "/export", 403},
        {"notes:read boards:read", "GET", "/export", 200},
        {"mcp:*", "GET", "/export", 200},
        {"*", "GET", "/journal", 200},
        {"", "GET", "/boards", 403},
        {"notes:*", "GET", "/notes/legacy-text", 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope + " " + c.method + " " + c.target);
        // The lambda is called on the spot to build the headers: the bearer token for this scope
        // plus the content type.
        auto r = server.request(c.method, c.target, c.method == "POST" ? "{}" : "", [&] {
            auto h = with(c.scope);
            h.emplace_back("Content-Type", "application/json");
            return h;
        }());
        if (c.status == 403) {
            EXPECT_EQ(r.status, 403) << r.body;
            EXPECT_EQ(r.json()["message"], "forbidden: insufficient scope");
        } else {
            // A 200 in the table means only that the scope check let the request through. Other
            // statuses, such as a 404, pass here too.
            EXPECT_NE(r.status, 403) << r.body;
            EXPECT_NE(r.status, 401) << r.body;
        }
    }
    // A device token keeps its device's rights; an unknown device is 401 before any scope.
    EXPECT_EQ(
        server.get("/export", {{"Authorization", "Bearer " + server.device_token(alice)}}).status,
        200);
    // Alice's identity with a random device id. The token's scope is empty, which gave 403 on the
    // same target in the table, so a 401 shows that the device is checked earlier.
    Caller gone{alice.identity_id, kuv::platform::Uuid::new_v4().to_string(), ""};
    EXPECT_EQ(server.get("/boards", {{"Authorization", "Bearer " + server.access_token(gone, "")}})
                  .status,
              401);
}

namespace {

// A refresh with the flow's client.
HttpReply refresh_with(const OAuthFlow& flow, const std::string& token) {
    return flow.token(
        {{"grant_type", "refresh_token"}, {"refresh_token", token}, {"client_id", flow.client_id}});
}

// Refreshes once and returns the new refresh token, or an empty string on failure. It uses EXPECT
// because ASSERT cannot be used in a function that returns a value.
std::string refreshed(const OAuthFlow& flow, const std::string& token) {
    auto r = refresh_with(flow, token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json()["refresh_token"].get<std::string>() : std::string();
}

}  // namespace

// Whoever uses a code second, the grant its first use started ends, rotated tokens included.
TEST(OAuthToken, AReplayedCodeRevokesWhatItsFirstUseIssued) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice);
    // A control: a separate grant from its own code, used at the end to show that revocation stops
    // at the replayed grant.
    const std::string untouched = flow.exchange(flow.approve()).json()["refresh_token"];

    const std::string fresh_code = flow.approve();
    const std::string fresh = flow.exchange(fresh_code).json()["refresh_token"];
    const std::string rotated_code = flow.approve();
    // Refreshed once after the exchange, so the live token is one that the code did not issue
    // directly. Revoking only the first token would miss it.
    const std::string rotated =
        refreshed(flow, flow.exchange(rotated_code).json()["refresh_token"]);

    for (const auto& code : {fresh_code, rotated_code}) {
        // A complete and correct request, so the refusal comes from the reuse alone.
        auto replay = flow.exchange(code);
        EXPECT_EQ(replay.status, 400);
        EXPECT_EQ(reason(replay), "bad request: invalid_grant: code already used");
    }
    for (const auto& token : {fresh, rotated})
        EXPECT_EQ(reason(refresh_with(flow, token)), "bad request: invalid_grant: token revoked");
    // Another grant of the same client and device goes on.
    EXPECT_FALSE(refreshed(flow, untouched).empty());
}

// RFC 9700 section 4.14.2: a rotated token coming back means two parties hold the grant; neither
// keeps it, whoever refreshed first.
TEST(OAuthToken, AReplayedRefreshTokenRevokesTheWholeChain) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice);
    const std::string untouched = flow.exchange(flow.approve()).json()["refresh_token"];
    const std::string stolen = flow.exchange(flow.approve()).json()["refresh_token"];
    // Two rotations in a row make the chain stolen, thief, thief_next, of which only the last is
    // still live.
    const std::string thief = refreshed(flow, stolen);
    const std::string thief_next = refreshed(flow, thief);

    // Must come before the next check. Replaying the first token is what ends the chain; until
    // then thief_next would refresh normally.
    EXPECT_EQ(reason(refresh_with(flow, stolen)), "bad request: invalid_grant: token revoked");
    EXPECT_EQ(reason(refresh_with(flow, thief_next)), "bad request: invalid_grant: token revoked");
    EXPECT_FALSE(refreshed(flow, untouched).empty());
}

// Each refusal carries its RFC 6749 code beside the message it always had.
TEST(OAuthToken, RefusalsNameTheirOAuthCode) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice, "notes:read");
    const std::string token = flow.exchange(flow.approve()).json()["refresh_token"];
    OAuthFlow short_verifier(server, alice);
    // Replaced before approve() runs in the table below, and that row's form sends the same "a".
    // The refusal is thus not about two differing verifiers but about one that is too short: RFC
    // 7636 asks for at least 43 characters.
    short_verifier.pkce = make_pkce("a");
    struct Case {
        std::map<std::string, std::string> form;
        std::string message, error, description;
    };
    // The message and the error code can differ. An unknown code has the bare message
    // "invalid_grant" and its detail only in the description, while a malformed refresh token gets
    // the code invalid_grant though its message lacks it.
    const Case cases[] = {
        {{{"grant_type", "password"}},
         "unsupported grant_type: password",
         "unsupported_grant_type",
         "unsupported grant_type: password"},
        {{{"grant_type", "authorization_code"}}, "missing code", "invalid_request", "missing code"},
        {{{"grant_type", "authorization_code"},
          {"code", "nope"},
          {"redirect_uri", flow.redirect_uri},
          {"client_id", flow.client_id},
          {"code_verifier", flow.pkce.verifier}},
         "invalid_grant",
         "invalid_grant",
         "unknown code"},
        {{{"grant_type", "refresh_token"}, {"refresh_token", "abc"}, {"client_id", "c"}},
         "invalid refresh_token format",
         "invalid_grant",
         "invalid refresh_token format"},
        {{{"grant_type", "refresh_token"},
          {"refresh_token", token},
          {"client_id", flow.client_id},
          {"scope", "notes:read notes:write"}},
         "invalid_scope: notes:write is not part of the grant",
         "invalid_scope",
         "notes:write is not part of the grant"},
        {{{"grant_type", "authorization_code"},
          {"code", short_verifier.approve()},
          {"redirect_uri", short_verifier.redirect_uri},
          {"client_id", short_verifier.client_id},
          {"code_verifier", "a"}},
         "invalid_grant: PKCE verification failed",
         "invalid_grant",
         "PKCE verification failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto r = flow.token(c.form);
        EXPECT_EQ(r.status, 400);
        // ordered_json keeps the members as written, so comparing the dumped text fixes their
        // order as well; plain json would sort them by name.
        EXPECT_EQ(r.body, nlohmann::ordered_json({{"code", "bad_request"},
                                                  {"message", "bad request: " + c.message},
                                                  {"protocol_version", "1.0"},
                                                  {"error", c.error},
                                                  {"error_description", c.description}})
                              .dump());
    }
}

// RFC 7009 section 2.1: a client revokes only its own tokens; the answer does not tell.
TEST(OAuthRevoke, AnotherClientsIdRevokesNothing) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice);
    // A second client of the same caller, so only the client id sets the two apart.
    OAuthFlow other(server, alice);
    const std::string token = flow.exchange(flow.approve()).json()["refresh_token"];
    auto foreign = post_form(server, "/oauth/revoke",
                             form_encode({{"token", token}, {"client_id", other.client_id}}));
    EXPECT_EQ(foreign.status, 200);
    EXPECT_EQ(foreign.body, "");
    // A successful refresh proves that the foreign request revoked nothing. It also rotates the
    // token, so from here on the live one is next.
    const std::string next = refreshed(flow, token);
    ASSERT_FALSE(next.empty());
    // Sends next rather than the first token, which has been rotated away. The reply has the same
    // status as the foreign one; only the refresh afterwards shows the difference.
    auto own = post_form(server, "/oauth/revoke",
                         form_encode({{"token", next}, {"client_id", flow.client_id}}));
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(reason(refresh_with(flow, next)), "bad request: invalid_grant: token revoked");
}
