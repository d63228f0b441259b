// The authorization endpoint: its check order, the consent page, and the decision's redirects,
// including the anti-forgery binding of the consent form to the session.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "kuv/storage/query.hpp"
#include "live_server.hpp"
#include "mcp_client.hpp"
#include "oauth_client.hpp"
#include "suite_helpers.hpp"

using namespace kuv::testing;

namespace {

std::int64_t code_rows(LiveServer& s) {
    auto n = s.read_db([&](kuv::storage::Connection& c) {
        return kuv::storage::fetch_optional(c, "SELECT COUNT(*) FROM oauth_auth_codes",
                                            kuv::storage::first_i64);
    });
    if (!n) throw std::runtime_error("no row to count the codes by");
    return *n;
}

std::vector<std::string> list_items(const std::string& page) {
    std::vector<std::string> out;
    for (auto at = page.find("<li>"); at != std::string::npos; at = page.find("<li>", at + 1))
        out.push_back(page.substr(at + 4, page.find("</li>", at) - at - 4));
    return out;
}

}  // namespace

TEST(OAuthAuthorize, ChecksInOrder) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice);
    struct Case {
        const char* name;
        std::map<std::string, std::string> query;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"token and unknown client",
         {{"response_type", "token"}, {"client_id", "nope"}},
         400,
         "bad request: response_type must be 'code'"},
        {"plain and unknown client",
         {{"code_challenge_method", "plain"}, {"client_id", "nope"}},
         400,
         "bad request: code_challenge_method must be 'S256'"},
        {"lower-case s256",
         {{"code_challenge_method", "s256"}},
         400,
         "bad request: code_challenge_method must be 'S256'"},
        {"unknown client and wrong uri",
         {{"client_id", "nope"}, {"redirect_uri", "x"}},
         400,
         "bad request: unknown client_id"},
        {"trailing slash",
         {{"redirect_uri", flow.redirect_uri + "/"}},
         400,
         "bad request: redirect_uri not registered"},
        {"extra query",
         {{"redirect_uri", flow.redirect_uri + "?x=1"}},
         400,
         "bad request: redirect_uri not registered"},
        {"all good", {}, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = flow.consent_page(c.query);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (!c.message.empty()) EXPECT_EQ(reason(r), c.message);
    }
    // A query that does not decode is refused before the session is looked at.
    auto no_method = server.get(
        "/oauth/authorize?response_type=code&client_id=x&redirect_uri=y"
        "&code_challenge=z");
    EXPECT_EQ(no_method.status, 400);
    EXPECT_EQ(no_method.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(server.get(flow.authorize_target()).status, 401);
}

TEST(OAuthAuthorize, TheConsentPageEscapesEveryShownValue) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice);
    auto reg = server.send_json("POST", "/oauth/register",
                                {{"client_name", R"(<script>alert("x")</script> & 'co')"},
                                 {"redirect_uris", {flow.redirect_uri}}});
    ASSERT_EQ(reg.status, 201);
    flow.client_id = reg.json()["client_id"];
    auto page = flow.consent_page({{"state", R"(s"><b>)"}});
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("x-frame-options"), "DENY");
    const std::string name =
        "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#x27;co&#x27;";
    EXPECT_NE(page.body.find("<title>Authorize " + name + "</title>"), std::string::npos);
    EXPECT_NE(page.body.find("<h1>Authorize " + name + "</h1>"), std::string::npos);
    EXPECT_NE(page.body.find("<p><strong>" + name +
                             "</strong> is requesting access to your kuv account.</p>"),
              std::string::npos);
    EXPECT_NE(page.body.find(R"(name="state" value="s&quot;&gt;&lt;b&gt;")"), std::string::npos);
    EXPECT_EQ(page.body.find("<script"), std::string::npos);
    EXPECT_NE(page.body.find("<p>Identity: " + alice.identity_id + "</p>"), std::string::npos);
    EXPECT_TRUE(page.body.starts_with("<!doctype html>"));
}

TEST(OAuthAuthorize, TheGrantIsLimitedToRegisteredAndSupportedWords) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice, "notes:read boards:read made:up");
    struct Case {
        std::optional<std::string> requested;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {std::nullopt, {"notes:read", "boards:read"}},
        {"", {}},
        {"notes:read  boards:read ", {"notes:read", "boards:read"}},
        {"boards:read notes:write * mcp:* made:up notes:read", {"boards:read", "notes:read"}},
        {"notes:read notes:read", {"notes:read"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested.value_or("(absent)"));
        std::map<std::string, std::string> q;
        if (c.requested) q["scope"] = *c.requested;
        auto page = flow.consent_page(q);
        ASSERT_EQ(page.status, 200);
        EXPECT_EQ(list_items(page.body), c.shown);
        std::string joined;
        for (const auto& w : c.shown) joined += (joined.empty() ? "" : " ") + w;
        EXPECT_EQ(OAuthFlow::hidden_fields(page.body)["scope"], joined);
    }
    // A request for more than the registration is cut back to it in the form too.
    auto widened = flow.consent_page({{"scope", "notes:read identity:manage"}});
    auto widened_form = OAuthFlow::hidden_fields(widened.body);
    EXPECT_EQ(widened_form["scope"], "notes:read");

    // "*" only for a client that registered it.
    OAuthFlow star(server, alice, "*");
    auto star_page = star.consent_page({{"scope", "* notes:read"}});
    EXPECT_EQ(list_items(star_page.body), std::vector<std::string>{"*"});
}

// A request none of whose words can be granted (a "*" client asking for one word, words it never
// registered) would be issued a grant that opens nothing: it goes back to the client as
// invalid_scope, with its state, and no page, code or token is made. An empty request is not one.
TEST(OAuthAuthorize, AGrantThatWouldOpenNothingIsRefusedAsInvalidScope) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow star(server, alice, "*");
    OAuthFlow narrow(server, alice, "notes:read boards:read made:up");
    struct Case {
        const OAuthFlow& flow;
        std::string requested;
        std::optional<std::string> state;
    };
    const Case cases[] = {
        {star, "notes:read", "st"},
        {star, "notes:read boards:write", std::nullopt},
        {narrow, "made:up identity:manage", "st"},
        {narrow, "mcp:x notes:*", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        std::map<std::string, std::string> q = {{"response_type", "code"},
                                                {"client_id", c.flow.client_id},
                                                {"redirect_uri", c.flow.redirect_uri},
                                                {"code_challenge", c.flow.pkce.challenge},
                                                {"code_challenge_method", "S256"},
                                                {"scope", c.requested}};
        if (c.state) q["state"] = *c.state;
        auto r = server.get("/oauth/authorize?" + form_encode(q), {{"Cookie", c.flow.cookie}});
        ASSERT_EQ(r.status, 303) << r.body;
        const std::string location = r.header("location");
        EXPECT_TRUE(location.starts_with(c.flow.redirect_uri + "?")) << location;
        EXPECT_EQ(query_param(location, "error"), "invalid_scope") << location;
        EXPECT_EQ(query_param(location, "state"), c.state) << location;
        EXPECT_EQ(query_param(location, "code"), std::nullopt) << location;
    }
    EXPECT_EQ(code_rows(server), 0);
    // What can be granted still is.
    EXPECT_EQ(star.consent_page({{"scope", "*"}}).status, 200);
    EXPECT_EQ(narrow.consent_page({{"scope", ""}}).status, 200);
    EXPECT_EQ(narrow.consent_page({{"scope", "notes:read identity:manage"}}).status, 200);
}

TEST(OAuthAuthorize, ApproveAndDenyRedirectWithTheState) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice);
    auto page = flow.consent_page({{"state", "a b&c"}});
    auto form = OAuthFlow::hidden_fields(page.body);
    form["action"] = "approve";
    auto before = code_rows(server);
    auto approve = flow.decide(form);
    ASSERT_EQ(approve.status, 303) << approve.body;
    EXPECT_EQ(approve.body, "");
    std::string location = approve.header("location");
    EXPECT_TRUE(location.starts_with(flow.redirect_uri + "?code=")) << location;
    EXPECT_EQ(query_param(location, "code")->size(), 43u);
    EXPECT_TRUE(location.ends_with("&state=a+b%26c")) << location;
    EXPECT_EQ(code_rows(server), before + 1);
    auto row = server.db().run([&](kuv::storage::Connection& c) {
        return kuv::storage::fetch_optional(
            c,
            "SELECT consumed || ' ' || code_challenge_method || ' ' || identity_id || ' ' || "
            "device_id FROM oauth_auth_codes",
            kuv::storage::first_text);
    });
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(**row, "0 S256 " + alice.identity_id + " " + alice.device_id);

    form["action"] = "deny";
    auto deny = flow.decide(form);
    ASSERT_EQ(deny.status, 303);
    EXPECT_EQ(deny.header("location"), flow.redirect_uri + "?error=access_denied&state=a+b%26c");
    form["action"] = "Approve";
    EXPECT_EQ(flow.decide(form).header("location"),
              flow.redirect_uri + "?error=access_denied&state=a+b%26c");
    EXPECT_EQ(code_rows(server), before + 1);

    // Without a state: an approval carries none, a denial an empty one.
    auto bare = OAuthFlow::hidden_fields(flow.consent_page({{"state", ""}}).body);
    bare["action"] = "approve";
    EXPECT_EQ(flow.decide(bare).header("location").find("state"), std::string::npos);
    bare["action"] = "deny";
    EXPECT_EQ(flow.decide(bare).header("location"),
              flow.redirect_uri + "?error=access_denied&state=");
}

TEST(OAuthAuthorize, RedirectUrisWithAQueryKeepIt) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice);
    auto reg =
        server.send_json("POST", "/oauth/register",
                         {{"client_name", "q"}, {"redirect_uris", {"HTTPS://App.Example?x=1"}}});
    ASSERT_EQ(reg.status, 201);
    flow.client_id = reg.json()["client_id"];
    flow.redirect_uri = "HTTPS://App.Example?x=1";
    auto form = OAuthFlow::hidden_fields(flow.consent_page().body);
    form["action"] = "deny";
    EXPECT_EQ(flow.decide(form).header("location"),
              "https://app.example/?x=1&error=access_denied&state=st");
}

TEST(OAuthAuthorize, TheDecisionRechecksClientUriMethodAndTheFormsBinding) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    Caller mallory = server.make_caller("mallory");
    OAuthFlow flow(server, alice);
    OAuthFlow other(server, mallory);
    auto good = OAuthFlow::hidden_fields(flow.consent_page().body);
    good["action"] = "approve";
    auto before = code_rows(server);
    struct Case {
        const char* name;
        std::map<std::string, std::string> changes;
        std::vector<std::string> drop;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"unknown client", {{"client_id", "nope"}}, {}, 400, "bad request: unknown client_id"},
        {"unregistered uri",
         {{"redirect_uri", "http://127.0.0.1:9/other"}},
         {},
         400,
         "bad request: redirect_uri not registered"},
        {"other method",
         {{"code_challenge_method", "plain"}},
         {},
         400,
         "bad request: code_challenge_method must be 'S256'"},
        {"no method",
         {},
         {"code_challenge_method"},
         400,
         "bad request: code_challenge_method must be 'S256'"},
        {"no token", {}, {"csrf_token"}, 403, "forbidden: consent form not issued to this session"},
        {"forged token",
         {{"csrf_token", "AAAA"}},
         {},
         403,
         "forbidden: consent form not issued to this session"},
        {"changed challenge",
         {{"code_challenge", "attacker"}},
         {},
         403,
         "forbidden: consent form not issued to this session"},
        {"changed scope",
         {{"scope", "notes:read notes:write"}},
         {},
         403,
         "forbidden: consent form not issued to this session"},
        {"changed state",
         {{"state", "other"}},
         {},
         403,
         "forbidden: consent form not issued to this session"},
        {"denial needs the binding too",
         {{"action", "deny"}, {"csrf_token", "x"}},
         {},
         403,
         "forbidden: consent form not issued to this session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = good;
        for (const auto& [k, v] : c.changes) form[k] = v;
        for (const auto& k : c.drop) form.erase(k);
        auto r = flow.decide(form);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(reason(r), c.message);
        EXPECT_EQ(r.header("location"), "");
    }
    // Another session's browser (a form posted from elsewhere with the victim's page values).
    auto cross =
        post_form(server, "/oauth/authorize", form_encode(good), {{"Cookie", other.cookie}});
    EXPECT_EQ(cross.status, 403);
    EXPECT_EQ(code_rows(server), before);
    // No session: 401 even for a malformed form.
    EXPECT_EQ(post_form(server, "/oauth/authorize", "junk").status, 401);
    // The untouched form still approves.
    EXPECT_EQ(flow.decide(good).status, 303);
    EXPECT_EQ(code_rows(server), before + 1);
}

// The wildcard that the resource metadata announces stands for the registered words.
TEST(OAuthAuthorize, TheMcpWildcardGrantsTheRegisteredWords) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice);  // registered with the default nine words
    const std::vector<std::string> nine = {"notes:read",   "notes:write",  "boards:read",
                                           "boards:write", "journal:read", "journal:write",
                                           "audio:read",   "audio:write",  "link:manage"};
    auto page = flow.consent_page({{"scope", "mcp:*"}});
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(list_items(page.body), nine);
    auto token = flow.exchange(flow.approve({{"scope", "mcp:*"}}));
    ASSERT_EQ(token.status, 200) << token.body;
    EXPECT_EQ(token.json()["scope"],
              "notes:read notes:write boards:read boards:write journal:read journal:write "
              "audio:read audio:write link:manage");
    // Its access token now opens the tools, not only "/mcp".
    McpClient mcp{server, Caller{alice.identity_id, alice.device_id, token.json()["access_token"]},
                  ""};
    mcp.open();
    auto listed = mcp.call("tools/call",
                           {{"name", "kuv.list_boards"}, {"arguments", nlohmann::json::object()}});
    EXPECT_FALSE(listed["result"].value("isError", false)) << listed.dump();
}

// RFC 8252 section 7.3: a native app's loopback listener gets whatever port is free.
TEST(OAuthAuthorize, ALoopbackAddressTakesAnyPort) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice);  // registered "http://127.0.0.1:9/cb"
    struct Case {
        std::string uri;
        bool accepted;
    };
    const Case cases[] = {
        {"http://127.0.0.1:51234/cb", true},   {"http://127.0.0.1/cb", true},
        {"http://127.0.0.1:51234/cb/", false}, {"http://127.0.0.1:51234/cb?x=1", false},
        {"http://localhost:9/cb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto page = flow.consent_page({{"redirect_uri", c.uri}});
        if (!c.accepted) {
            EXPECT_EQ(page.status, 400);
            EXPECT_EQ(reason(page), "bad request: redirect_uri not registered");
            continue;
        }
        ASSERT_EQ(page.status, 200) << page.body;
        auto form = OAuthFlow::hidden_fields(page.body);
        form["action"] = "approve";
        auto decision = flow.decide(form);
        ASSERT_EQ(decision.status, 303) << decision.body;
        EXPECT_TRUE(decision.header("location").starts_with(c.uri + "?code="))
            << decision.header("location");
        // The code is bound to the port it was sent to.
        OAuthFlow at_port = flow;
        at_port.redirect_uri = c.uri;
        auto code = *query_param(decision.header("location"), "code");
        EXPECT_EQ(at_port.exchange(code).status, 200);
    }
    OAuthFlow named(server, alice);
    auto reg =
        server.send_json("POST", "/oauth/register",
                         {{"client_name", "n"}, {"redirect_uris", {"http://localhost:9/cb"}}});
    named.client_id = reg.json()["client_id"];
    named.redirect_uri = "http://localhost:9/cb";
    EXPECT_EQ(named.consent_page().status, 200);
    EXPECT_EQ(reason(named.consent_page({{"redirect_uri", "http://localhost:10/cb"}})),
              "bad request: redirect_uri not registered");
}

// The name is the client's own choice; where the answer goes is not.
TEST(OAuthAuthorize, TheConsentPageShowsWhereTheAnswerGoes) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice);
    struct Case {
        std::string uri;
        std::string shown;
    };
    const Case cases[] = {
        {"https://evil.example:8443/cb", "evil.example"},
        {"HTTPS://Evil.Example/cb", "evil.example"},
        {"com.example.app:/cb", "com.example.app:"},
        // The answer goes to whatever app claims the scheme, not to the host it names.
        {"myapp://kuv.example/cb", "myapp:"},
        {"MyApp://kuv.example/cb", "myapp:"},
        {"http://[::1]:9/cb", "[::1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto reg = server.send_json("POST", "/oauth/register",
                                    {{"client_name", "Official App"}, {"redirect_uris", {c.uri}}});
        ASSERT_EQ(reg.status, 201) << reg.body;
        flow.client_id = reg.json()["client_id"];
        flow.redirect_uri = c.uri;
        auto page = flow.consent_page();
        ASSERT_EQ(page.status, 200) << page.body;
        EXPECT_NE(page.body.find("<p><strong>Official App</strong> is requesting access to your "
                                 "kuv account.</p><p>Your answer will be sent to <strong>" +
                                 c.shown + "</strong>.</p>"),
                  std::string::npos)
            << page.body;
    }
}
