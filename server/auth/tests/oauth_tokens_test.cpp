#include "kuv/auth/oauth_tokens.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <set>

#include "kuv/platform/encoding.hpp"
#include "kuv/platform/jwt.hpp"

using namespace kuv;
using auth::AccessClaims;
using auth::OAuthSigner;
using platform::Uuid;

namespace {

const std::string kUrl = "http://127.0.0.1:3000";
const Uuid kIdentity = *Uuid::parse("0b6e7d1a-2c3f-4a5b-8c9d-e0f1a2b3c4d5");
const Uuid kDevice = *Uuid::parse("6f1c2a8e-3d4b-4c5a-9e7f-0a1b2c3d4e5f");

std::string segment(std::string_view token, int index) {
    for (int i = 0; i < index; ++i) token.remove_prefix(token.find('.') + 1);
    return platform::to_string(*platform::base64url_decode(token.substr(0, token.find('.'))));
}

class Signer : public ::testing::Test {
  protected:
    platform::Ed25519Key key = platform::ed25519_generate();
    std::string pem = platform::ed25519_private_pem(key);
    OAuthSigner signer = *OAuthSigner::from_ed25519_pem(pem, kUrl, kUrl);

    // A token signed with the server's key whose claims are given as JSON text.
    std::string signed_claims(std::string_view claims,
                              std::string_view header = R"({"typ":"JWT","alg":"EdDSA"})") const {
        return platform::jws_sign_eddsa(header, platform::as_bytes(claims), key);
    }
    // Complete valid claims expiring `exp_offset` seconds from now.
    nlohmann::ordered_json claims_with(std::int64_t exp_offset = 900) const {
        std::int64_t now = platform::unix_seconds(platform::now_utc());
        return {{"sub", kIdentity.to_string()},
                {"device_id", kDevice.to_string()},
                {"client_id", "client-1"},
                {"scope", "notes:read mcp:*"},
                {"iat", now},
                {"exp", now + exp_offset},
                {"iss", kUrl},
                {"aud", kUrl}};
    }
};

}  // namespace

TEST_F(Signer, IssuedTokenHasTheFixedLayoutAndVerifies) {
    auto before = platform::now_utc();
    auto issued = signer.issue(kIdentity, kDevice, "client-1", "notes:read notes:write");
    auto after = platform::now_utc();
    ASSERT_TRUE(issued) << issued.error();

    EXPECT_EQ(segment(issued->token, 0), R"({"typ":"JWT","alg":"EdDSA"})");
    auto payload = nlohmann::ordered_json::parse(segment(issued->token, 1));
    std::vector<std::string> names;
    for (auto& [name, value] : payload.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"sub", "device_id", "client_id", "scope", "iat",
                                               "exp", "iss", "aud"}));
    // Compact JSON, no spaces outside strings.
    EXPECT_EQ(segment(issued->token, 1), payload.dump());

    // The expiry instant is exact; the claims hold it rounded down to whole seconds.
    EXPECT_GE(issued->expires_at, before + std::chrono::seconds(900));
    EXPECT_LE(issued->expires_at, after + std::chrono::seconds(900));
    auto claims = signer.verify(issued->token);
    ASSERT_TRUE(claims) << claims.error();
    EXPECT_EQ(claims->exp - claims->iat, 900);
    EXPECT_EQ(claims->exp, platform::unix_seconds(issued->expires_at));
    EXPECT_EQ(claims->sub, kIdentity);
    EXPECT_EQ(claims->device_id, kDevice);
    EXPECT_EQ(claims->client_id, "client-1");
    EXPECT_EQ(claims->scope, "notes:read notes:write");
    EXPECT_EQ(claims->iss, kUrl);
    EXPECT_EQ(claims->aud, kUrl);
}

TEST_F(Signer, TokensOutliveARestartButNotANewKeyOrUrl) {
    auto token = signer.issue(kIdentity, kDevice, "c", "*")->token;
    EXPECT_TRUE(OAuthSigner::from_ed25519_pem(pem, kUrl, kUrl)->verify(token));
    auto other_key = platform::ed25519_private_pem(platform::ed25519_generate());
    EXPECT_FALSE(OAuthSigner::from_ed25519_pem(other_key, kUrl, kUrl)->verify(token));
    EXPECT_FALSE(OAuthSigner::from_ed25519_pem(pem, kUrl + "/", kUrl + "/")->verify(token));
}

TEST_F(Signer, IssueRefusesTextThatIsNotUtf8) {
    auto r = signer.issue(kIdentity, kDevice, "client\xc3", "notes:read");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("JWT encode: ")) << r.error();
}

TEST_F(Signer, VerifyRefusals) {
    struct Case {
        std::string name;
        std::string token;
        bool accepted;
    };
    std::vector<Case> cases;
    auto add = [&](std::string name, const nlohmann::ordered_json& claims, bool accepted) {
        cases.push_back({std::move(name), signed_claims(claims.dump()), accepted});
    };
    add("valid", claims_with(), true);
    add("expired 30 s ago, within leeway", claims_with(-30), true);
    add("expired 61 s ago", claims_with(-61), false);
    auto extra = claims_with();
    extra["nbf"] = platform::unix_seconds(platform::now_utc()) + 3600;  // not looked at
    extra["jti"] = "x";
    add("extra and future nbf claims", extra, true);
    auto future_iat = claims_with();
    future_iat["iat"] = future_iat["exp"].get<std::int64_t>() + 10'000;
    add("iat not compared with the clock", future_iat, true);
    for (const char* name :
         {"sub", "device_id", "client_id", "scope", "iat", "exp", "iss", "aud"}) {
        auto c = claims_with();
        c.erase(name);
        add(std::string("without ") + name, c, false);
    }
    auto edit = [&](std::string name, const char* member, nlohmann::ordered_json value) {
        auto c = claims_with();
        c[member] = std::move(value);
        add(std::move(name), c, false);
    };
    edit("sub not a UUID", "sub", "not-a-uuid");
    edit("device_id a number", "device_id", 7);
    edit("client_id a number", "client_id", 1);
    edit("scope an array", "scope", nlohmann::ordered_json::array({"notes:read"}));
    edit("iat a fraction", "iat", 1.5);
    edit("iss with a trailing slash", "iss", kUrl + "/");
    edit("aud with a trailing slash", "aud", kUrl + "/");
    edit("aud as an array", "aud", nlohmann::ordered_json::array({kUrl}));

    auto braced = claims_with();
    braced["sub"] = "{" + kIdentity.to_string() + "}";
    add("sub in braces reads as a UUID", braced, true);

    cases.push_back({"HS256 header",
                     signed_claims(claims_with().dump(), R"({"typ":"JWT","alg":"HS256"})"), false});
    auto stranger = platform::ed25519_generate();
    cases.push_back({"another Ed25519 key",
                     platform::jws_sign_eddsa(R"({"typ":"JWT","alg":"EdDSA"})",
                                              platform::as_bytes(claims_with().dump()), stranger),
                     false});
    auto hs = platform::jwt_encode_hs256(claims_with(), platform::as_bytes("secret"));
    cases.push_back({"HS256 token", *hs, false});
    cases.push_back({"not a token", "Bearer abc", false});

    // The second pass meets the tokens the first one verified in the cache; answers must agree.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : cases) {
            auto r = signer.verify(c.token);
            if (c.accepted) {
                EXPECT_TRUE(r) << c.name << " pass " << pass << ": " << r.error();
            } else {
                ASSERT_FALSE(r) << c.name << " pass " << pass;
                EXPECT_TRUE(r.error().starts_with("JWT validate: ")) << c.name << ": " << r.error();
            }
        }
    }
}

TEST_F(Signer, AVerifiedTokenIsRememberedOnlyByItsWholeText) {
    auto issued = signer.issue(kIdentity, kDevice, "client-1", "notes:read");
    ASSERT_TRUE(issued);
    const std::string& token = issued->token;
    auto first = signer.verify(token);
    ASSERT_TRUE(first) << first.error();
    auto again = signer.verify(token);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->sub, kIdentity);
    EXPECT_EQ(again->device_id, kDevice);
    EXPECT_EQ(again->scope, "notes:read");
    EXPECT_EQ(again->exp, first->exp);
    // Texts that merely start with, extend or alter the remembered token are checked afresh.
    std::string altered = token;
    altered.back() = altered.back() == 'A' ? 'B' : 'A';
    for (const std::string& other : {token + "x", token.substr(0, token.size() - 1), altered})
        EXPECT_FALSE(signer.verify(other)) << other;
}

TEST(SignerConstruction, RefusesKeysThatAreNotEd25519PrivateKeys) {
    const std::string x25519 =
        "-----BEGIN PRIVATE KEY-----\n"
        "MC4CAQAwBQYDK2VuBCIEIAByVzQvsJ3t7Cxwt/mWuTS0SFc6ANE/nQWYRs+B4v1v\n"
        "-----END PRIVATE KEY-----\n";
    const std::string ec =
        "-----BEGIN EC PRIVATE KEY-----\n"
        "MHcCAQEEIJeLSbBeN+AIs7S9Pxp+xcFbPT6d6yJQuSfUnn/NsezToAoGCCqGSM49\n"
        "AwEHoUQDQgAEMn4SSMVuYSnFidQL4HbpnE+ojb/j6jeibUGhNmZwE5O+TxGwnJYe\n"
        "X3ma98yrcd3PMSvfvv2TPHoCIUnuWrxoCw==\n"
        "-----END EC PRIVATE KEY-----\n";
    auto key = platform::ed25519_generate();
    const std::string public_pem = platform::ed25519_public_pem(key.public_key);
    for (const auto& pem : {x25519, ec, public_pem, std::string(""), std::string("hello")}) {
        auto s = OAuthSigner::from_ed25519_pem(pem, kUrl, kUrl);
        ASSERT_FALSE(s) << pem;
        EXPECT_TRUE(s.error().starts_with("invalid Ed25519 private key PEM: ")) << s.error();
        EXPECT_GT(s.error().size(), std::string_view("invalid Ed25519 private key PEM: ").size());
    }

    // Text that is not UTF-8 is refused before it is read as PEM.
    std::string pem = platform::ed25519_private_pem(key);
    for (std::string bad : {std::string("\xff"), std::string("\xc3"), std::string("\xed\xa0\x80"),
                            std::string("\xc0\xaf")}) {
        auto s = OAuthSigner::from_ed25519_pem(bad + pem, kUrl, kUrl);
        ASSERT_FALSE(s);
        EXPECT_FALSE(s.error().starts_with("invalid Ed25519")) << s.error();
        EXPECT_NE(s.error().find("UTF-8"), std::string::npos) << s.error();
    }
    // Non-ASCII but valid UTF-8 around the armour is fine.
    EXPECT_TRUE(
        OAuthSigner::from_ed25519_pem("schl\xc3\xbc"
                                      "ssel\n" +
                                          pem,
                                      kUrl, kUrl));
}

TEST(AuthCode, Is43UrlSafeCharacters) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string code = auth::generate_auth_code();
        ASSERT_EQ(code.size(), 43u);
        for (char c : code)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
                << code;
        seen.insert(code);
    }
    EXPECT_EQ(seen.size(), 50u);
}
