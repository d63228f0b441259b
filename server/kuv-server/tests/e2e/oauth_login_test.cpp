// "/login" and the "kuv_session" cookie as a browser meets them on "/oauth/authorize".
#include <gtest/gtest.h>

#include "kuv/api/device_token.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/keys.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/devices.hpp"
#include "live_server.hpp"
#include "oauth_client.hpp"

using namespace kuv::testing;

namespace {

// Trades device tokens for session cookies on a live server and presents those cookies, whole or
// altered, to the authorization endpoint. The login tests pin down the cookie text and decode the
// token inside it; the session tests build Cookie headers by hand and compare the status.
// kAttributes is the expected tail of Set-Cookie, and its length also serves to cut the token out.
// The restart test runs two servers in turn over one home directory.
constexpr std::string_view kAttributes = "; HttpOnly; SameSite=Lax; Path=/; Max-Age=3600";

HttpReply login(const LiveServer& s, const std::string& device_token) {
    return s.send_json("POST", "/login", {{"device_token", device_token}});
}

// Takes the part between the first two dots: in "aaa.bbb.ccc" they are at 3 and 7, so substr(4, 3)
// gives "bbb". The signature is not checked, and the token must have all three parts.
nlohmann::json payload_of(const std::string& token) {
    auto first = token.find('.');
    auto second = token.find('.', first + 1);
    auto bytes = kuv::platform::base64url_decode(token.substr(first + 1, second - first - 1));
    return nlohmann::json::parse(kuv::platform::to_string(*bytes));
}

}  // namespace

TEST(OAuthLogin, ADeviceTokenBecomesAnHourLongSessionCookie) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    auto r = login(server, server.device_token(alice));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(r.header("content-type"), "application/json");
    std::string cookie = r.header("set-cookie");
    // Fatal checks, because the cut below relies on both the prefix and the suffix being there.
    ASSERT_TRUE(cookie.starts_with("kuv_session=")) << cookie;
    ASSERT_TRUE(cookie.ends_with(kAttributes)) << cookie;
    // 12 is the length of "kuv_session=", so what remains between it and the attributes is the
    // bare token.
    std::string token = cookie.substr(12, cookie.size() - 12 - kAttributes.size());
    auto claims = payload_of(token);
    EXPECT_EQ(claims["identity_id"], alice.identity_id);
    EXPECT_EQ(claims["device_id"], alice.device_id);
    std::int64_t exp = claims["exp"];
    std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // The clock is read after the login, so an expiry one hour from issue cannot lie beyond now +
    // 3600; the lower bound leaves ten seconds for the time in between.
    EXPECT_GE(exp, now + 3590);
    EXPECT_LE(exp, now + 3600);
    // The header's members in order, and only these.
    EXPECT_EQ(kuv::platform::to_string(
                  *kuv::platform::base64url_decode(token.substr(0, token.find('.')))),
              R"({"typ":"JWT","alg":"HS256"})");
}

TEST(OAuthLogin, RefusedTokensAndDevicesSetNoCookie) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    Caller bob = server.make_caller("bob");
    auto other_key = kuv::platform::ed25519_generate();
    // The claims are alice's real ones and just the signing key differs, so the refusal must come
    // from the signature.
    auto foreign = kuv::api::sign_device_jwt(
        kuv::api::DeviceClaims::create(alice.device_id, alice.identity_id),
        kuv::platform::ed25519_private_pem(other_key));
    ASSERT_TRUE(foreign);
    // A token naming another identity's device, and one for a device that is gone.
    Caller mixed{bob.identity_id, alice.device_id, ""};
    Caller gone{alice.identity_id, kuv::platform::Uuid::new_v4().to_string(), ""};
    struct Case {
        const char* name;
        std::string token;
    };
    const Case cases[] = {
        {"another key", *foreign},
        {"not a token", "abc"},
        {"device of another identity", server.device_token(mixed)},
        {"device that does not exist", server.device_token(gone)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = login(server, c.token);
        EXPECT_EQ(r.status, 401);
        // The four causes share one status and code, so the reply does not tell them apart.
        EXPECT_EQ(r.json()["code"], "unauthorized");
        EXPECT_EQ(r.header("set-cookie"), "");
    }
    // The same caller is accepted just before the device is removed, which ties the 401 afterwards
    // to the removal.
    EXPECT_EQ(login(server, server.device_token(alice)).status, 200);
    ASSERT_TRUE(
        server.db().run(kuv::storage::remove_device, *kuv::platform::Uuid::parse(alice.device_id)));
    EXPECT_EQ(login(server, server.device_token(alice)).status, 401);
    // Sent without a JSON content type. A bad token alone gives 401, as above, so 415 shows that
    // the media type is judged first.
    EXPECT_EQ(server.request("POST", "/login", R"({"device_token":"x"})").status, 415);
}

TEST(OAuthLogin, TheCookieIsSecureWhenThePublicUrlIsHttps) {
    // The Secure attribute follows the configured public URL and comes after the usual attributes.
    LiveServer server({"--public-url", "https://notes.example"});
    Caller alice = server.make_caller("alice");
    auto r = login(server, server.device_token(alice));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.header("set-cookie").ends_with(std::string(kAttributes) + "; Secure"))
        << r.header("set-cookie");
}

TEST(OAuthSession, OnlyTheFirstSessionPieceOfTheFirstCookieHeaderCounts) {
    LiveServer server;
    Caller alice = server.make_caller("alice");
    OAuthFlow flow(server, alice);
    const std::string target = flow.authorize_target();
    const std::string token = flow.cookie.substr(12);
    std::string tampered = token;
    // The last character becomes 'A', or 'B' if it already was 'A', so the text is sure to differ
    // from the real token.
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        // A list and not a map, since one case sends two Cookie headers in a given order.
        HeaderList headers;
        int status;
    };
    // Spaces around a piece are ignored, but the name must match exactly, capitals included. The
    // first piece with that name decides, even when a good one follows, and a byte above 0x7E
    // spoils the whole header although its session piece is intact.
    const Case cases[] = {
        {"plain", {{"Cookie", flow.cookie}}, 200},
        {"after another cookie", {{"Cookie", "a=1; " + flow.cookie}}, 200},
        {"spaces around", {{"Cookie", "a=1;   " + flow.cookie + "  ; b=2"}}, 200},
        {"no cookie", {}, 401},
        {"name in capitals", {{"Cookie", "KUV_SESSION=" + token}}, 401},
        {"longer name", {{"Cookie", "xkuv_session=" + token}}, 401},
        {"tampered", {{"Cookie", "kuv_session=" + tampered}}, 401},
        {"bad first, good second", {{"Cookie", "kuv_session=x; " + flow.cookie}}, 401},
        {"byte above 0x7E", {{"Cookie", "a=\xC3\xA9; " + flow.cookie}}, 401},
        {"only in a second header", {{"Cookie", "a=1"}, {"Cookie", flow.cookie}}, 401},
        {"a bearer token is no session", {{"Authorization", "Bearer " + alice.token}}, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = server.get(target, c.headers);
        EXPECT_EQ(r.status, c.status) << r.body;
        // Each refusal has the same body, whatever was wrong with the cookie.
        if (c.status == 401)
            EXPECT_EQ(
                r.body,
                R"({"code":"unauthorized","message":"unauthorized","protocol_version":"1.0"})");
    }
}

TEST(OAuthSession, ARestartEndsEverySession) {
    // A random name keeps runs apart, and passing the directory in lets the second server start
    // from what the first one left.
    auto home = std::filesystem::temp_directory_path() /
                ("kuv-e2e-restart-" + kuv::platform::Uuid::new_v4().to_string());
    // Declared outside the blocks, because the first server and its flow are destroyed before the
    // second starts.
    std::string cookie, target;
    {
        LiveServer first({}, home);
        Caller alice = first.make_caller("alice");
        OAuthFlow flow(first, alice);
        cookie = flow.cookie;
        target = flow.authorize_target();
        // Shows that the cookie works before the restart, so the later 401 is due to the restart.
        ASSERT_EQ(first.get(target, {{"Cookie", cookie}}).status, 200);
    }
    {
        LiveServer second({}, home);
        EXPECT_EQ(second.get(target, {{"Cookie", cookie}}).status, 401);
    }
    // Removed after the second block, when neither server uses the directory any more.
    std::filesystem::remove_all(home);
}
