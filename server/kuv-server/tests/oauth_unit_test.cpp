// The OAuth module's pure parts: the session token's clock and key, PKCE, escaping, the
// consent binding and the scope grant.
#include <gtest/gtest.h>

#include "kuv/platform/jwt.hpp"
#include "kuv/platform/uuid.hpp"
#include "oauth/authorize.hpp"
#include "oauth/scope_grant.hpp"
#include "oauth/session.hpp"
#include "oauth/token.hpp"

namespace kuv::server::oauth {
namespace {

TEST(OAuthSessionToken, AcceptedUpTo60SecondsPastExpiryAndOnlyUnderTheProcessKey) {
    SessionClaims claims{platform::Uuid::new_v4(), platform::Uuid::new_v4(), 1'000'000};
    auto token = sign_session(claims);
    ASSERT_TRUE(token);
    auto back = verify_session(*token, claims.exp + 30);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->identity_id, claims.identity_id);
    EXPECT_EQ(back->device_id, claims.device_id);
    EXPECT_TRUE(verify_session(*token, claims.exp + 60));
    EXPECT_FALSE(verify_session(*token, claims.exp + 61));

    nlohmann::ordered_json payload = {{"identity_id", claims.identity_id.to_string()},
                                      {"device_id", claims.device_id.to_string()},
                                      {"exp", claims.exp}};
    std::array<std::uint8_t, 32> other{};
    auto foreign = platform::jwt_encode_hs256(payload, other);
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(verify_session(*foreign, claims.exp));
    payload["identity_id"] = "not-a-uuid";
    const auto& key = session_key();
    auto bad_claims =
        platform::jwt_encode_hs256(payload, platform::ByteView(key.data(), key.size()));
    ASSERT_TRUE(bad_claims);
    EXPECT_FALSE(verify_session(*bad_claims, claims.exp));
    // An EdDSA or "none" header is refused whatever the rest says.
    std::string none = *token;
    none.replace(0, none.find('.'), "eyJ0eXAiOiJKV1QiLCJhbGciOiJub25lIn0");
    EXPECT_FALSE(verify_session(none, claims.exp));
}

TEST(OAuthPkce, S256AsRfc7636AppendixB) {
    EXPECT_TRUE(verify_pkce_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                                 "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    EXPECT_FALSE(verify_pkce_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                                  "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM="));
    EXPECT_FALSE(verify_pkce_s256("x", ""));
    // Length and alphabet are not checked: a short verifier passes when its digest matches.
    EXPECT_TRUE(verify_pkce_s256("a", "ypeBEsobvcr6wjGzmiPcTaeG7_gUfE5yuYB3ha_uSLs"));
}

TEST(OAuthConsent, EscapingAndTheFormBinding) {
    EXPECT_EQ(html_escape(R"(<a href="x">'&amp;'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;&#x27;&amp;amp;&#x27;&lt;/a&gt;");
    auto t = consent_token("session", "client", "uri", "scope", "challenge", "state");
    EXPECT_EQ(t.size(), 43u);
    EXPECT_EQ(t, consent_token("session", "client", "uri", "scope", "challenge", "state"));
    // Moving a character between fields gives another token.
    EXPECT_NE(t, consent_token("session", "clien", "turi", "scope", "challenge", "state"));
    EXPECT_NE(t, consent_token("session2", "client", "uri", "scope", "challenge", "state"));
}

TEST(OAuthScopeGrant, RegisteredAndSupportedWordsOnly) {
    storage::OAuthClient client;
    client.scope = "notes:read\tboards:read made:up *";
    EXPECT_EQ(scope_words(" a\u00A0b\u3000c  "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(granted_scope(client, "boards:read notes:write made:up * notes:read boards:read"),
              (std::vector<std::string>{"boards:read", "*", "notes:read"}));
    client.scope = "notes:read";
    EXPECT_TRUE(granted_scope(client, "* mcp:*").empty());
    EXPECT_EQ(join_scope({"a", "b"}), "a b");
}

}  // namespace
}  // namespace kuv::server::oauth
