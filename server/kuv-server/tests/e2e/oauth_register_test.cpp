// The discovery documents and dynamic client registration, as a client sees them.
#include <gtest/gtest.h>

#include <stdexcept>

#include "board_rows.hpp"
#include "kuv/storage/query.hpp"
#include "live_server.hpp"
#include "oauth_client.hpp"

using namespace kuv::testing;

namespace {

// Reads the discovery documents and registers clients over HTTP, comparing the replies with row
// counts from the database, so that a refusal has to answer correctly and also store nothing. The
// tests go from exact documents and defaults, through refused input and the allowances per address
// and network, to the removal of clients without a grant. Separate callers are imitated by
// loopback source addresses, and some limits are lowered through KUV_LIMITS to keep the numbers
// small. Age is imitated by moving registered_at back; a further registration then triggers the
// removal.
std::int64_t client_rows(LiveServer& s) {
    auto n = s.read_db([&](kuv::storage::Connection& c) {
        return kuv::storage::fetch_optional(c, "SELECT COUNT(*) FROM oauth_clients",
                                            kuv::storage::first_i64);
    });
    // Thrown instead of returning 0, because one test expects exactly 0 rows and would pass on a
    // failed read.
    if (!n) throw std::runtime_error("no row to count the clients by");
    return *n;
}

}  // namespace

TEST(OAuthMetadata, BothDocumentsByteForByteWithoutCredentials) {
    LiveServer server;
    // Without --public-url the server's own base URL is the issuer and the start of each endpoint.
    const std::string p = server.base_url();
    auto as = server.get("/.well-known/oauth-authorization-server");
    EXPECT_EQ(as.status, 200);
    EXPECT_EQ(as.header("content-type"), "application/json");
    // Compared as text and not as parsed JSON, so the order of the members counts as well; they
    // are sorted by name.
    EXPECT_EQ(
        as.body,
        R"({"authorization_endpoint":")" + p +
            R"(/oauth/authorize","code_challenge_methods_supported":["S256"],)"
            R"("grant_types_supported":["authorization_code","refresh_token"],"issuer":")" +
            p + R"(","registration_endpoint":")" + p +
            R"(/oauth/register","response_types_supported":["code"],"revocation_endpoint":")" + p +
            R"(/oauth/revoke","scopes_supported":["notes:read","notes:write","boards:read",)"
            R"("boards:write","tasks:read","tasks:write","journal:read","journal:write",)"
            R"("audio:read","audio:write","link:manage","identity:manage","mcp:*"],)"
            R"("token_endpoint":")" +
            p + R"(/oauth/token","token_endpoint_auth_methods_supported":["none"]})");
    auto pr = server.get("/.well-known/oauth-protected-resource");
    EXPECT_EQ(pr.status, 200);
    // The resource document lists just "mcp:*", while the authorization server's document above
    // lists every scope it supports.
    EXPECT_EQ(pr.body, R"({"authorization_servers":[")" + p +
                           R"("],"bearer_methods_supported":["header"],"resource":")" + p +
                           R"(","scopes_supported":["mcp:*"]})");
}

TEST(OAuthMetadata, ThePublicUrlIsUsedExactlyAsGiven) {
    LiveServer server({"--public-url", "https://notes.example/"});
    auto as = server.get("/.well-known/oauth-authorization-server").json();
    EXPECT_EQ(as["issuer"], "https://notes.example/");
    EXPECT_EQ(as["token_endpoint"], "https://notes.example//oauth/token");
}

TEST(OAuthRegister, DefaultsAnd201) {
    LiveServer server;
    auto r =
        server.send_json("POST", "/oauth/register",
                         {{"client_name", "App"}, {"redirect_uris", {"https://app.example/cb"}}});
    ASSERT_EQ(r.status, 201) << r.body;
    auto j = r.json();
    EXPECT_FALSE(j.contains("client_secret"));
    // The expiry member is present with 0 although no secret is issued.
    EXPECT_EQ(j["client_secret_expires_at"], 0);
    // The name was sent as "App" but is not echoed in the reply.
    EXPECT_FALSE(j.contains("client_name"));
    EXPECT_EQ(j["grant_types"], nlohmann::json({"authorization_code", "refresh_token"}));
    EXPECT_EQ(j["response_types"], nlohmann::json({"code"}));
    EXPECT_EQ(j["token_endpoint_auth_method"], "none");
    // The default is narrower than the supported list: the tasks scopes, identity:manage and mcp:*
    // are left out, so a client has to ask for them by name.
    EXPECT_EQ(j["scope"],
              "notes:read notes:write boards:read boards:write journal:read journal:write "
              "audio:read audio:write link:manage");
    // Members in their documented order.
    EXPECT_TRUE(r.body.starts_with(R"({"client_id":")"));
    // The issue time varies from run to run, so just its place is checked: the pattern begins with
    // the quote that closes the client_id value.
    EXPECT_NE(r.body.find(R"(","client_id_issued_at":)"), std::string::npos);
    // The columns are joined into one text so that a single comparison covers them all. In SQL a
    // NULL in any of them makes the whole text NULL, which is why both the row and its value are
    // tested before use.
    auto row = server.db().run([&](kuv::storage::Connection& c) {
        return kuv::storage::fetch_optional(
            c,
            "SELECT client_type || ' ' || redirect_uris || ' ' || grant_types || ' ' || "
            "response_types || ' ' || token_endpoint_auth_method || ' ' || metadata FROM "
            "oauth_clients WHERE client_id = ?",
            kuv::storage::first_text, j["client_id"].get<std::string>());
    });
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(**row, R"(public ["https://app.example/cb"] ["authorization_code","refresh_token"] )"
                     R"(["code"] none {})");

    // Given values are kept: an empty list counts as absent, unknown scope words stay.
    auto given = server.send_json("POST", "/oauth/register",
                                  {{"client_name", ""},
                                   {"redirect_uris", {"com.example.app:/cb"}},
                                   {"grant_types", nlohmann::json::array()},
                                   {"response_types", {"code", "x"}},
                                   {"token_endpoint_auth_method", nullptr},
                                   {"scope", "weird:word notes:read"}});
    // An empty client_name and a null token_endpoint_auth_method are accepted too.
    ASSERT_EQ(given.status, 201) << given.body;
    EXPECT_EQ(given.json()["grant_types"], nlohmann::json({"authorization_code", "refresh_token"}));
    EXPECT_EQ(given.json()["response_types"], nlohmann::json({"code", "x"}));
    EXPECT_EQ(given.json()["scope"], "weird:word notes:read");
}

TEST(OAuthRegister, RedirectUriRulesAndEachRefusal) {
    LiveServer server;
    // The refusal ends with the offending URI, so each case appends its own.
    const std::string bad_http = "redirect_uri must be https, http loopback, or a custom scheme: ";
    struct Case {
        std::vector<std::string> uris;
        std::string reason;  // empty: accepted
        // Left empty, the member is not sent at all, which differs from sending "none".
        std::optional<std::string> method{};
    };
    const std::vector<Case> cases = {
        {{"https://any.example/cb"}, ""},
        {{"http://localhost:8080/cb"}, ""},
        {{"http://127.0.0.1/cb"}, ""},
        {{"http://[::1]:3000/cb"}, ""},
        {{"HTTP://LOCALHOST:1/cb"}, ""},
        {{"com.example.app:/oauth/cb"}, ""},
        {{}, "redirect_uris cannot be empty"},
        {{"http://app.example/cb"}, bad_http + "http://app.example/cb"},
        {{"http://127.0.0.2/cb"}, bad_http + "http://127.0.0.2/cb"},
        {{"http://localhost.example/cb"}, bad_http + "http://localhost.example/cb"},
        {{"/relative"}, "relative URL without a base"},
        {{"https:///"}, "empty host"},
        {{"https://a.example:99999/"}, "invalid port number"},
        {{"http://one.example/", "http://two.example/"}, bad_http + "http://one.example/"},
        {{"http://one.example/"}, bad_http + "http://one.example/", "client_secret_post"},
        {{"https://a.example/"},
         "only public clients (token_endpoint_auth_method=none) are supported",
         "client_secret_post"},
        // Refused forms of redirect URI.
        {{"https://a.example/cb#frag"},
         "redirect_uri must not contain a fragment: https://a.example/cb#frag"},
        {{"https://a.example/cb#"},
         "redirect_uri must not contain a fragment: https://a.example/cb#"},
        {{"javascript:alert(1)"}, "redirect_uri scheme is not allowed: javascript:alert(1)"},
        {{"JavaScript://x/%0aalert(1)"},
         "redirect_uri scheme is not allowed: JavaScript://x/%0aalert(1)"},
        {{"data:text/html,<b>x</b>"},
         "redirect_uri scheme is not allowed: data:text/html,<b>x</b>"},
        {{"file:///etc/passwd"}, "redirect_uri scheme is not allowed: file:///etc/passwd"},
        {{"vbscript:msgbox(1)"}, "redirect_uri scheme is not allowed: vbscript:msgbox(1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uris.empty() ? "(none)" : c.uris[0]);
        nlohmann::json body = {{"client_name", "x"}, {"redirect_uris", c.uris}};
        if (c.method) body["token_endpoint_auth_method"] = *c.method;
        // The cases share one server, so each is measured against the count just before it. The
        // six accepted ones stay below the 30 registrations an address is allowed.
        auto before = client_rows(server);
        auto r = server.send_json("POST", "/oauth/register", body);
        if (c.reason.empty()) {
            EXPECT_EQ(r.status, 201) << r.body;
            EXPECT_EQ(client_rows(server), before + 1);
        } else {
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(r.json()["message"], "bad request: " + c.reason);
            EXPECT_EQ(client_rows(server), before);
        }
    }
    // A missing redirect_uris gives 422, while an empty list is well formed and gets the 400
    // below.
    EXPECT_EQ(server.send_json("POST", "/oauth/register", {{"client_name", "x"}}).status, 422);
    auto escaped =
        server.send_json("POST", "/oauth/register",
                         {{"client_name", "x"}, {"redirect_uris", nlohmann::json::array()}});
    // The reply carries the server's own members and the OAuth pair error and error_description;
    // the reason appears in both, with the prefix "bad request: " just in message.
    EXPECT_EQ(escaped.body,
              R"({"code":"bad_request","message":"bad request: redirect_uris cannot be empty",)"
              R"("protocol_version":"1.0","error":"invalid_redirect_uri",)"
              R"("error_description":"redirect_uris cannot be empty"})");
}

// An anonymous registration is kept for good, so each member is bounded and refused with its
// name, as an RFC 7591 error too; nothing is stored.
TEST(OAuthRegister, OversizedMembersAreRefusedAndNotStored) {
    LiveServer server;
    const std::string uri = "https://app.example/cb";
    struct Case {
        nlohmann::json body;
        std::string reason;
        std::string error;
    };
    // The two largest bodies still get the refusal for their member, so the general body limit
    // does not step in first. The others are near the edge: 1001 bytes of scope against 1000, 11
    // grant types against 10, and a URI of 22 + 2000 = 2022 bytes against 2000. Errors about
    // redirect_uris have a code of their own; the rest share invalid_client_metadata.
    const std::vector<Case> cases = {
        {{{"client_name", std::string(1'900'000, 'n')}, {"redirect_uris", {uri}}},
         "client_name: at most 200 characters",
         "invalid_client_metadata"},
        {{{"client_name", "x"}, {"redirect_uris", std::vector<std::string>(50'000, uri)}},
         "redirect_uris: at most 10 entries",
         "invalid_redirect_uri"},
        {{{"client_name", "x"}, {"redirect_uris", {uri + std::string(2000, 'p')}}},
         "redirect_uris: at most 2000 bytes each",
         "invalid_redirect_uri"},
        {{{"client_name", "x"}, {"redirect_uris", {uri}}, {"scope", std::string(1001, 's')}},
         "scope: at most 1000 bytes",
         "invalid_client_metadata"},
        {{{"client_name", "x"},
          {"redirect_uris", {uri}},
          {"grant_types", std::vector<std::string>(11, "refresh_token")}},
         "grant_types: at most 10 entries",
         "invalid_client_metadata"},
        {{{"client_name", "x"},
          {"redirect_uris", {uri}},
          {"token_endpoint_auth_method", "client_secret_basic"}},
         "only public clients (token_endpoint_auth_method=none) are supported",
         "invalid_client_metadata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        auto r = server.send_json("POST", "/oauth/register", c.body);
        EXPECT_EQ(r.status, 400);
        // Compared whole, so an oversized value echoed back in the reply would fail the test.
        EXPECT_EQ(r.body, R"({"code":"bad_request","message":"bad request: )" + c.reason +
                              R"(","protocol_version":"1.0","error":")" + c.error +
                              R"(","error_description":")" + c.reason + R"("})");
    }
    // One count at the end is enough, since the server is fresh and no case may be stored.
    EXPECT_EQ(client_rows(server), 0);
}

TEST(OAuthRegister, RegistrationsPerAddressAreLimited) {
    LiveServer server;
    auto reg = [&](std::vector<std::string> uris) {
        return server.send_json("POST", "/oauth/register",
                                {{"client_name", "App"}, {"redirect_uris", uris}});
    };
    // Refusals cost no row and are not counted.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(reg({}).status, 400);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(reg({"https://app.example/cb"}).status, 201) << i;
    // The same request as the 30 before it, so the number of registrations is the one thing that
    // has changed.
    auto limited = reg({"https://app.example/cb"});
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(
        limited.body,
        R"({"code":"rate_limited","message":"rate limited: too many client registrations, try later","protocol_version":"1.0"})");
    // The limited request left no row either.
    EXPECT_EQ(client_rows(server), 30);
}

namespace {

// A registration from the given local address (any of 127.0.0.0/8), which the server counts
// apart as it would a client elsewhere: its status and Retry-After.
struct Registered {
    int status = 0;
    std::string retry_after;
};

// The body is the same for each call, so the source address alone makes the difference. The
// content type is set by hand because request_from takes a raw body.
Registered register_from(const LiveServer& s, const std::string& source) {
    auto r = s.request_from(source, "POST", "/oauth/register",
                            R"({"client_name":"App","redirect_uris":["https://app.example/cb"]})",
                            {{"Content-Type", "application/json"}});
    return {r.status, r.header("retry-after")};
}

}  // namespace

// Each address spends only its own allowance: eleven networks using all of theirs (more than
// any shared hourly count allowed) leave a new address free to register.
TEST(OAuthRegister, AFloodFromManyAddressesLocksNobodyElseOut) {
    LiveServer server;
    // Networks 2 to 12 are eleven, and they differ in the third number, so each address is in a
    // /24 of its own and meets its own limit instead of one shared with a neighbour.
    for (int net = 2; net <= 12; ++net) {
        const std::string source = "127.0." + std::to_string(net) + ".1";
        for (int i = 0; i < 30; ++i) ASSERT_EQ(register_from(server, source).status, 201) << source;
        auto limited = register_from(server, source);
        ASSERT_EQ(limited.status, 429) << source;
        const int wait = std::stoi(limited.retry_after);
        // A wait of 0 would invite an immediate retry, so at least one second is required; the
        // upper bound is 90 minutes.
        EXPECT_GE(wait, 1);
        EXPECT_LE(wait, 5400);
    }
    EXPECT_EQ(register_from(server, "127.0.13.1").status, 201);
    // Eleven times 30 accepted, plus the newcomer, makes 331; the refused ones added nothing.
    EXPECT_EQ(client_rows(server), 11 * 30 + 1);
}

// The addresses of one network (an IPv4 /24) together get ten addresses' allowance, spent by
// whichever of them come first; the network's spent addresses and newcomers alike then wait,
// until the first registration counted leaves, and another network is untouched.
TEST(OAuthRegister, ANetworkSharesTenAddressesAllowance) {
    // Lowering the allowance per address to 3 lowers the network's to ten times that, 30, so the
    // test needs few requests.
    LiveServer server({}, {}, std::nullopt, {"KUV_LIMITS=client_register_per_address=3"});
    // Ten hosts with three registrations each reach the network's 30 exactly, and no host exceeds
    // its own 3.
    for (int host = 1; host <= 10; ++host)
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(register_from(server, "127.0.5." + std::to_string(host)).status, 201)
                << host << " " << i;
    // The first address has spent its own allowance; the other two have registered nothing and are
    // refused because of their network.
    for (const char* source : {"127.0.5.1", "127.0.5.11", "127.0.5.200"}) {
        auto refused = register_from(server, source);
        EXPECT_EQ(refused.status, 429) << source;
        ASSERT_FALSE(refused.retry_after.empty()) << source;
        // The first counted registration is still recent, so the wait has to be long. A short one
        // would send clients back before a place is free.
        EXPECT_GT(std::stoi(refused.retry_after), 3000) << source;
        EXPECT_LE(std::stoi(refused.retry_after), 5400) << source;
    }
    EXPECT_EQ(register_from(server, "127.0.6.11").status, 201);
    // The 30 from the full network plus the one from its neighbour.
    EXPECT_EQ(client_rows(server), 31);
}

// Clients that hold no grant are bounded in number and in lifetime, with their codes; at the
// bound the oldest of the network holding the most goes, so a flood from many networks removes
// only its own clients, and a victim's client registered before it completes its flow. A client
// that holds a grant is kept whatever happens.
TEST(OAuthRegister, UnusedClientsAreBoundedAndExpireUsedOnesStay) {
    // The bound lowered from 10,000 to 1,000 and twice as many registrations, so that the
    // test stays quick under the sanitizers.
    constexpr int kBound = 1'000;
    LiveServer server({}, {}, std::nullopt,
                      {"KUV_LIMITS=unused_clients=" + std::to_string(kBound)});
    Caller alice = server.make_caller("alice");
    OAuthFlow used(server, alice);
    // The exchange gives this client a grant, which takes it out of the unused clients before the
    // flood begins.
    ASSERT_EQ(used.exchange(used.approve()).status, 200);
    // Registered, its user not yet at the consent page.
    OAuthFlow pending(server, alice);

    // 2,000 registrations from 67 addresses of as many /24 networks, 30 each.
    constexpr int kRegistrations = 2 * kBound;
    for (int i = 0; i < kRegistrations; ++i) {
        const std::string source = "127.0." + std::to_string(1 + i / 30) + ".1";
        ASSERT_EQ(register_from(server, source).status, 201) << i << " " << source;
    }
    // 2,001 unused clients were registered, pending among them, so 1,001 had to go to leave 1,000.
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM kuv_oauth_unused_clients"), kBound);
    // The one extra row is the client with a grant, which does not count towards the bound.
    EXPECT_EQ(client_rows(server), kBound + 1);
    // pending is older than the whole flood, so removing simply the oldest unused client would
    // have taken it first.
    for (const auto* flow : {&used, &pending})
        EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM oauth_clients WHERE client_id = '" +
                                        flow->client_id + "'"),
                  1);
    // The flood's own clients gave way; the victim completes its flow.
    EXPECT_EQ(pending.exchange(pending.approve()).status, 200);
    // Run again after the flood, to show that the client kept works and is not just a row left in
    // the table.
    EXPECT_EQ(used.exchange(used.approve()).status, 200);

    // A day without an exchange: removed at the next registration; the used ones stay.
    ASSERT_TRUE(server.db().run(kuv::storage::execute,
                                "UPDATE kuv_oauth_unused_clients SET registered_at = "
                                "registered_at - 86400"));
    // 86400 seconds are one day. Moving the times back removes nothing by itself; this
    // registration, from an address with its allowance unspent, sets off the removal.
    ASSERT_EQ(register_from(server, "127.0.200.1").status, 201);
    // The one left is the client just registered, which is too new to expire.
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM kuv_oauth_unused_clients"), 1);
    // That client plus used and pending, which both hold grants by now.
    EXPECT_EQ(client_rows(server), 3);
    EXPECT_EQ(used.exchange(used.approve()).status, 200);
}

// A client whose every grant was revoked holds nothing: it counts as unused from then on and
// goes a day later, and nothing it was given works afterwards.
TEST(OAuthRegister, AClientWhoseGrantsAreAllRevokedBecomesRemovable) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice);
    // Gives 1 while this client is listed as unused and 0 while it holds a grant.
    const auto unused = [&] {
        return sql_count(server,
                         "SELECT COUNT(*) FROM kuv_oauth_unused_clients WHERE client_id = '" +
                             flow.client_id + "'");
    };
    std::vector<std::string> refresh;
    // Two separate grants for one client, so that revoking the first can be told apart from
    // revoking the last.
    for (int i = 0; i < 2; ++i) {
        auto got = flow.exchange(flow.approve());
        ASSERT_EQ(got.status, 200) << got.body;
        refresh.push_back(got.json()["refresh_token"]);
    }
    EXPECT_EQ(unused(), 0);
    for (std::size_t i = 0; i < refresh.size(); ++i) {
        ASSERT_EQ(post_form(server, "/oauth/revoke", form_encode({{"token", refresh[i]}})).status,
                  200);
        // After the first revocation (i = 0) the other grant still keeps the client in use, so 0
        // is expected; after the second (i = 1) it is listed, so 1.
        EXPECT_EQ(unused(), i + 1 == refresh.size() ? 1 : 0) << i;
    }
    ASSERT_TRUE(server.db().run(kuv::storage::execute,
                                "UPDATE kuv_oauth_unused_clients SET registered_at = "
                                "registered_at - 86400"));
    // As in the test before, the aged client goes when somebody registers, here from another
    // address.
    ASSERT_EQ(register_from(server, "127.0.0.2").status, 201);
    // Looked up by its client_id, because the registration above added a row and a total would not
    // show which client is gone.
    EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM oauth_clients WHERE client_id = '" +
                                    flow.client_id + "'"),
              0);
    // The refresh token was revoked and its client no longer exists, so the request has to be
    // refused.
    EXPECT_EQ(flow.token({{"grant_type", "refresh_token"},
                          {"refresh_token", refresh[0]},
                          {"client_id", flow.client_id}})
                  .status,
              400);
}
