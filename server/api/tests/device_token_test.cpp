/*
 * Signs device tokens with an Ed25519 private key and checks them with the matching public key,
 * sorting failures into two kinds. A token that is malformed, expired, incomplete or signed by
 * another key gives Unauthorized, while a key that cannot be used gives Internal. The last test
 * repeats the check with the public key an AppState holds.
 */
#include "kuv/api/device_token.hpp"
#include "kuv/api/state.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kuv/platform/encoding.hpp"
#include "kuv/platform/jwt.hpp"
#include "kuv/platform/keys.hpp"
#include "kuv/platform/time.hpp"

using namespace kuv::api;
namespace platform = kuv::platform;

namespace {

// Initialisers run in declaration order, so key must stay first and public_pem must come before
// checker, which is parsed from it.
struct Keys {
    platform::Ed25519Key key = platform::ed25519_generate();
    std::string private_pem = platform::ed25519_private_pem(key);
    std::string public_pem = platform::ed25519_public_pem(key.public_key);
    platform::Ed25519PublicKey checker = *platform::Ed25519PublicKey::from_pem(public_pem);
};

// Takes plain JSON, so a test can backdate exp, leave out iat or add an unknown member, which
// DeviceClaims::create has no parameters for.
std::string sign_raw(const Keys& k, nlohmann::ordered_json claims) {
    return *platform::jwt_encode_eddsa(claims, k.key);
}

}  // namespace

TEST(DeviceToken, NewClaimsLastThirtyDaysInWholeSeconds) {
    auto c = DeviceClaims::create("d", "i");
    // 30 × 86,400 s, with no allowance for a clock tick between the two times.
    EXPECT_EQ(c.exp - c.iat, 2'592'000u);
    auto now = static_cast<std::uint64_t>(platform::unix_seconds(platform::now_utc()));
    EXPECT_LE(c.iat, now);
    EXPECT_GE(c.iat + 2, now);
}

TEST(DeviceToken, RoundTripsAndHeaderIsTypThenAlg) {
    Keys k;
    auto claims = DeviceClaims::create("67e55044-10b1-426f-9247-bb680e5fe0c8", "identity");
    auto token = sign_device_jwt(claims, k.private_pem);
    ASSERT_TRUE(token);
    auto dot = token->find('.');
    EXPECT_EQ(*platform::base64url_decode(token->substr(0, dot)),
              platform::to_bytes(R"({"typ":"JWT","alg":"EdDSA"})"));
    auto back = verify_device_jwt(*token, k.checker);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sub, claims.sub);
    EXPECT_EQ(back->identity_id, "identity");
    EXPECT_EQ(back->exp, claims.exp);
    // Ed25519 signatures use no randomness, so equal claims under one key give identical tokens.
    EXPECT_EQ(*sign_device_jwt(claims, k.private_pem), *token) << "same second, same token";
}

TEST(DeviceToken, RefusalsAreUnauthorizedAndBadKeysInternal) {
    // Within the 60-second leeway, with room for the clock to tick during the test.
    Keys k, other;
    // One reading serves all cases. An exp of now - 58 leaves about two seconds of leeway, while
    // now - 63 is already three seconds past it, and a slow run only makes it older. The third
    // token is unexpired and fails for its missing iat.
    auto now = platform::unix_seconds(platform::now_utc());
    struct Case {
        std::string token;
        bool ok;
    } cases[] = {
        {sign_raw(k, {{"sub", "d"}, {"identity_id", "i"}, {"exp", now - 58}, {"iat", now}}), true},
        {sign_raw(k, {{"sub", "d"}, {"identity_id", "i"}, {"exp", now - 63}, {"iat", now}}), false},
        {sign_raw(k, {{"sub", "d"}, {"identity_id", "i"}, {"exp", now + 60}}), false},
        {sign_raw(k,
                  {{"sub", "d"}, {"identity_id", "i"}, {"exp", now + 60}, {"iat", now}, {"x", 1}}),
         true},
        {sign_raw(other, {{"sub", "d"}, {"identity_id", "i"}, {"exp", now + 60}, {"iat", now}}),
         false},
        {"not.a.token", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto r = verify_device_jwt(c.token, k.checker);
        EXPECT_EQ(r.has_value(), c.ok) << c.token;
        if (!r) {
            EXPECT_EQ(r.error().kind(), ApiError::Kind::Unauthorized);
        }
    }
    // This token passed with the right key, so the default-constructed key alone changes the
    // outcome.
    auto bad_key = verify_device_jwt(cases[0].token, platform::Ed25519PublicKey{});
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error().kind(), ApiError::Kind::Internal);
    EXPECT_EQ(sign_device_jwt(DeviceClaims::create("d", "i"), "garbage").error().kind(),
              ApiError::Kind::Internal);
}

TEST(DeviceToken, TheStateReadsItsKeyOnce) {
    Keys k;
    auto token = *sign_device_jwt(DeviceClaims::create("d", "i"), k.private_pem);
    const AppState state({.server_key_pem = k.private_pem, .server_public_key_pem = k.public_pem});
    // Checks use the key read when the state was made, never the key text again (which, like
    // the whole state, cannot change once it is made).
    EXPECT_TRUE(verify_device_jwt(token, state.server_public_key));
    // Here the key is readable and the token is at fault; below, a good token meets an empty key
    // and the kind becomes Internal.
    EXPECT_EQ(verify_device_jwt("a.b.c", state.server_public_key).error().kind(),
              ApiError::Kind::Unauthorized);
    // A key text that does not read leaves no key: every device token is refused.
    const AppState broken({.server_key_pem = k.private_pem, .server_public_key_pem = "not a pem"});
    EXPECT_TRUE(broken.server_public_key.empty());
    EXPECT_EQ(verify_device_jwt(token, broken.server_public_key).error().kind(),
              ApiError::Kind::Internal);
}
