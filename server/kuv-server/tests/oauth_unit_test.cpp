// The OAuth module's pure parts: the session token's clock and key, PKCE, escaping, the
// consent binding, the scope grant, the redirect URI match and the registration's bounds.
#include <gtest/gtest.h>

#include <functional>

#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/jwt.hpp"
#include "kuv/platform/uuid.hpp"
#include "oauth/authorize.hpp"
#include "oauth/redirect_uri.hpp"
#include "oauth/register.hpp"
#include "oauth/scope_grant.hpp"
#include "oauth/session.hpp"
#include "oauth/token.hpp"

namespace kuv::server::oauth {
namespace {

TEST(OAuthSessionToken, AcceptedUpTo60SecondsPastExpiryAndOnlyUnderTheProcessKey) {
    // The expiry is a fixed number of seconds, and verify_session takes the current time as an
    // argument, so the test needs neither the real clock nor a wait.
    SessionClaims claims{platform::Uuid::new_v4(), platform::Uuid::new_v4(), 1'000'000};
    auto token = sign_session(claims);
    ASSERT_TRUE(token);
    auto back = verify_session(*token, claims.exp + 30);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->identity_id, claims.identity_id);
    EXPECT_EQ(back->device_id, claims.device_id);
    // The edge of the allowance is inclusive: with exp at 1000000 the token still verifies at
    // 1000060 and is refused at 1000061.
    EXPECT_TRUE(verify_session(*token, claims.exp + 60));
    EXPECT_FALSE(verify_session(*token, claims.exp + 61));

    // The payload is built by hand so that it can be signed under a chosen key. Both tokens made
    // from it are checked at exp itself, inside the accepted time, so expiry cannot be what
    // refuses them.
    nlohmann::ordered_json payload = {{"identity_id", claims.identity_id.to_string()},
                                      {"device_id", claims.device_id.to_string()},
                                      {"exp", claims.exp}};
    std::array<std::uint8_t, 32> other{};
    auto foreign = platform::jwt_encode_hs256(payload, other);
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(verify_session(*foreign, claims.exp));
    // Changed only after the foreign token was made, and signed below with the process key. The
    // signature is therefore good, and the refusal must come from reading identity_id as a UUID.
    payload["identity_id"] = "not-a-uuid";
    const auto& key = session_key();
    auto bad_claims =
        platform::jwt_encode_hs256(payload, platform::ByteView(key.data(), key.size()));
    ASSERT_TRUE(bad_claims);
    EXPECT_FALSE(verify_session(*bad_claims, claims.exp));
    // An EdDSA or "none" header is refused whatever the rest says.
    std::string none = *token;
    // Only the part before the first dot is exchanged; the payload and the signature stay as
    // sign_session made them.
    none.replace(0, none.find('.'), "eyJ0eXAiOiJKV1QiLCJhbGciOiJub25lIn0");
    EXPECT_FALSE(verify_session(none, claims.exp));
}

TEST(OAuthPkce, S256AsRfc7636AppendixB) {
    EXPECT_TRUE(verify_pkce_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                                 "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // The same pair with one "=" appended to the challenge. The challenge is compared in its
    // unpadded form, so a padded spelling of the same digest does not match.
    EXPECT_FALSE(verify_pkce_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                                  "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM="));
    EXPECT_FALSE(verify_pkce_s256("x", ""));
}

// A verifier outside RFC 7636's form fails even when its digest matches the challenge.
TEST(OAuthPkce, OnlyVerifiersOf43To128UnreservedCharacters) {
    // Computes the challenge that truly belongs to a verifier. Every case below thus has a
    // matching digest, and a refusal can only come from the verifier's own length or characters.
    auto challenge = [](const std::string& v) {
        return platform::base64url_encode(platform::sha256(platform::as_bytes(v)));
    };
    struct Case {
        std::string verifier;
        bool accepted;
    };
    // Both length bounds are tried on each side: 42 and 43, 128 and 129. The cases with a
    // forbidden character start from 43 good ones, so their length is in range and the last
    // character alone decides. The accepted mix of 40 digits and "-._~" has 44 characters and
    // covers the four unreserved marks.
    const Case cases[] = {
        {"a", false},
        {std::string(42, 'a'), false},
        {std::string(43, 'a'), true},
        {std::string(128, 'Z'), true},
        {std::string(129, 'Z'), false},
        {std::string(40, '0') + "-._~", true},
        {std::string(43, 'a') + "+", false},
        {std::string(43, 'a') + " ", false},
        {std::string(43, 'a') + "/", false},
        {std::string(43, 'a') + "\xC3\xA9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verify_pkce_s256(c.verifier, challenge(c.verifier)), c.accepted) << c.verifier;
}

TEST(OAuthConsent, EscapingAndTheFormBinding) {
    // The input already holds "&amp;", which must come out as "&amp;amp;": text is escaped as it
    // stands, not recognised as escaped before. The ampersands that the escaping itself adds, as
    // in "&lt;", must not be escaped again. Both kinds of quote are replaced, so the result also
    // fits inside a quoted attribute.
    EXPECT_EQ(html_escape(R"(<a href="x">'&amp;'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;&#x27;&amp;amp;&#x27;&lt;/a&gt;");
    auto t = consent_token("session", "client", "uri", "scope", "challenge", "state");
    // 43 characters is the length of 32 bytes in unpadded Base64.
    EXPECT_EQ(t.size(), 43u);
    // Equal fields give an equal token, so it can be computed again and compared when the form
    // comes back.
    EXPECT_EQ(t, consent_token("session", "client", "uri", "scope", "challenge", "state"));
    // Moving a character between fields gives another token.
    EXPECT_NE(t, consent_token("session", "clien", "turi", "scope", "challenge", "state"));
    EXPECT_NE(t, consent_token("session2", "client", "uri", "scope", "challenge", "state"));
}

TEST(OAuthScopeGrant, RegisteredAndSupportedWordsOnly) {
    storage::OAuthClient client;
    client.scope = "notes:read\tboards:read made:up *";
    // Words are split at Unicode spaces too, here U+00A0 and U+3000, and runs of spaces at the
    // start or end give no empty words.
    EXPECT_EQ(scope_words(" a\u00A0b\u3000c  "), (std::vector<std::string>{"a", "b", "c"}));
    // The grant follows the order of the request and lists a repeated word once. notes:write falls
    // out because the client did not register it, made:up because it is not a supported scope
    // although it was registered. The "*" stays as a word because the client registered it itself.
    EXPECT_EQ(granted_scope(client, "boards:read notes:write made:up notes:read boards:read *"),
              (std::vector<std::string>{"boards:read", "notes:read", "*"}));
    EXPECT_EQ(join_scope({"a", "b"}), "a b");
}

// A requested wildcard is granted as the registered words it stands for, never more.
TEST(OAuthScopeGrant, AWildcardGrantsTheRegisteredWords) {
    storage::OAuthClient client;
    const auto nine = scope_words(kDefaultClientScope);
    struct Case {
        std::string registered;
        std::string requested;
        std::vector<std::string> granted;
    };
    // A wildcard expands in registered order and adds only words not yet granted: with "notes:read
    // boards:read" registered, "boards:read mcp:* notes:read" gives boards:read first, then
    // notes:read from the wildcard, and the last word adds nothing. Unsupported registered words
    // stay out of the expansion, while a registered wildcard is granted as itself. Only "mcp:*"
    // and "*" expand here; "notes:*" grants nothing.
    const Case cases[] = {
        {std::string(kDefaultClientScope), "mcp:*", nine},
        {std::string(kDefaultClientScope), "*", nine},
        {"notes:read boards:read", "boards:read mcp:* notes:read", {"boards:read", "notes:read"}},
        {"notes:read made:up", "mcp:*", {"notes:read"}},
        {"mcp:*", "mcp:*", {"mcp:*"}},
        {"mcp:* notes:read", "*", {"mcp:*", "notes:read"}},
        {"", "mcp:*", {}},
        {"notes:read", "mcp:x notes:*", {}},
    };
    for (const auto& c : cases) {
        client.scope = c.registered;
        EXPECT_EQ(granted_scope(client, c.requested), c.granted)
            << c.registered << " / " << c.requested;
    }
}

TEST(OAuthRedirectUri, LoopbackAddressesTakeAnyPortEverythingElseMatchesExactly) {
    struct Case {
        std::string registered;
        std::string requested;
        bool matches;
    };
    const Case cases[] = {
        {"https://app.example/cb", "https://app.example/cb", true},
        {"https://app.example/cb", "https://app.example:444/cb", false},
        {"http://127.0.0.1:9/cb", "http://127.0.0.1:51234/cb", true},
        {"http://127.0.0.1:9/cb", "http://127.0.0.1/cb", true},
        {"http://127.0.0.1/cb", "http://127.0.0.1:8080/cb", true},
        {"http://[::1]:9/cb?x=1", "http://[::1]:65535/cb?x=1", true},
        {"HTTP://127.0.0.1:9/cb", "HTTP://127.0.0.1:10/cb", true},
        // Path, query and the rest still byte for byte.
        {"http://127.0.0.1:9/cb", "http://127.0.0.1:10/cb/", false},
        {"http://127.0.0.1:9/cb", "http://127.0.0.1:10/CB", false},
        {"http://127.0.0.1:9/cb?x=1", "http://127.0.0.1:10/cb?x=2", false},
        {"http://127.0.0.1:9/cb", "http://127.0.0.1:10/cb#f", false},
        {"http://127.0.0.1:9/cb", "http://127.0.0.1:10/./cb", false},
        {"http://127.0.0.1:9/cb", "http://127.0.0.1:99999/cb", false},
        {"http://127.0.0.1:9/cb", "http://127.0.0.1:10@evil.example/cb", false},
        {"http://127.0.0.1:9/cb", "http://x@127.0.0.1:10/cb", false},
        {"http://127.0.0.1:9/cb", "http://127.1:9/cb", false},
        {"http://127.0.0.1:9/cb", "https://127.0.0.1:10/cb", false},
        {"http://127.0.0.1:9/cb", "http://[::1]:9/cb", false},
        // A name keeps the exact rule.
        {"http://localhost:9/cb", "http://localhost:10/cb", false},
        {"http://localhost:9/cb", "http://localhost:9/cb", true},
        {"com.example.app:/cb", "com.example.app:/cb", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redirect_uri_matches(c.registered, c.requested), c.matches)
            << c.registered << " / " << c.requested;
}

// Each member's bound: at the limit stored, one past it refused with a reason naming the member.
TEST(OAuthRegistration, EveryMemberIsBounded) {
    // Each case starts from a fresh request that passes, so the one member it changes is the only
    // possible reason for a refusal.
    auto request = [] {
        RegisterRequest r;
        r.client_name = "App";
        r.redirect_uris = {"https://app.example/cb"};
        return r;
    };
    using Code = api::OAuthErrorCode;
    struct Case {
        const char* name;
        std::function<void(RegisterRequest&)> change;
        std::string reason;  // empty: accepted
        Code code = Code::InvalidClientMetadata;
    };
    // The prefix has 20 bytes, so 1980 more make exactly 2000; the refused case appends one more.
    const std::string uri_of_2000 = "https://app.example/" + std::string(1980, 'p');
    // 100 one-byte and 100 two-byte characters: the name is accepted only if the bound counts
    // characters, since its byte count is above 200.
    std::string name_of_200(100, 'a');
    for (int i = 0; i < 100; ++i) name_of_200 += "\xC3\xA9";  // 300 bytes
    const Case cases[] = {
        {"200 characters", [&](auto& r) { r.client_name = name_of_200; }, ""},
        {"201 characters", [](auto& r) { r.client_name = std::string(201, 'a'); },
         "client_name: at most 200 characters"},
        {"10 redirect URIs", [](auto& r) { r.redirect_uris.assign(10, "https://app.example/cb"); },
         ""},
        {"11 redirect URIs", [](auto& r) { r.redirect_uris.assign(11, "https://app.example/cb"); },
         "redirect_uris: at most 10 entries", Code::InvalidRedirectUri},
        {"a URI of 2000 bytes", [&](auto& r) { r.redirect_uris = {uri_of_2000}; }, ""},
        {"a URI of 2001 bytes",
         [&](auto& r) {
             // The long URI comes second, so a check of the first entry alone would miss it.
             r.redirect_uris = {"https://app.example/cb", uri_of_2000 + "p"};
         },
         "redirect_uris: at most 2000 bytes each", Code::InvalidRedirectUri},
        {"scope of 1000 bytes", [](auto& r) { r.scope = std::string(1000, 's'); }, ""},
        {"scope of 1001 bytes", [](auto& r) { r.scope = std::string(1001, 's'); },
         "scope: at most 1000 bytes"},
        {"11 grant types",
         [](auto& r) { r.grant_types = std::vector<std::string>(11, "refresh_token"); },
         "grant_types: at most 10 entries"},
        {"a long grant type",
         [](auto& r) { r.grant_types = std::vector<std::string>{std::string(101, 'g')}; },
         "grant_types: at most 100 bytes each"},
        {"11 response types",
         [](auto& r) { r.response_types = std::vector<std::string>(11, "code"); },
         "response_types: at most 10 entries"},
        {"100-byte response type",
         [](auto& r) { r.response_types = std::vector<std::string>{std::string(100, 'c')}; }, ""},
        // The bounds come before the other checks.
        {"many bad URIs", [](auto& r) { r.redirect_uris.assign(11, "http://app.example/"); },
         "redirect_uris: at most 10 entries", Code::InvalidRedirectUri},
        {"empty", [](auto& r) { r.redirect_uris.clear(); }, "redirect_uris cannot be empty",
         Code::InvalidRedirectUri},
        {"secret", [](auto& r) { r.token_endpoint_auth_method = "client_secret_post"; },
         "only public clients (token_endpoint_auth_method=none) are supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request();
        c.change(r);
        auto result = validate_client_registration(r);
        if (c.reason.empty()) {
            // error() may be read only when there is no value; the streamed text is evaluated only
            // if the expectation fails, when that holds.
            EXPECT_TRUE(result) << result.error().reason();
            continue;
        }
        // An assertion, not an expectation, because the lines below read the error; a failure here
        // ends the whole test, leaving later cases unrun.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().reason(), c.reason);
        EXPECT_EQ(result.error().code, c.code);
    }
}

}  // namespace
}  // namespace kuv::server::oauth
