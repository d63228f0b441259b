// Bearer tokens of every kind against the verdict they get, and what their signatures cost: a
// token whose claims refuse it costs no signature check, any other one at most one per request
// (the pool's key and the bearer check share it), and one whose signature failed none again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kuv/api/auth.hpp"
#include "kuv/api/caller_key.hpp"
#include "kuv/auth/oauth_tokens.hpp"
#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/jwt.hpp"
#include "kuv/platform/keys.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/db/identity.hpp"
#include "test_db.hpp"

namespace kuv::api {
namespace {

// Serves as the public URL, the issuer and the audience at once, so a case that swaps one claim
// for another address is wrong in that claim alone.
constexpr const char* kUrl = "http://127.0.0.1:3000";

// The order of the members matters: both PEM texts are made from key by default initializers,
// which run in order of declaration.
struct KeyPair {
    platform::Ed25519Key key = platform::ed25519_generate();
    std::string private_pem = platform::ed25519_private_pem(key);
    std::string public_pem = platform::ed25519_public_pem(key.public_key);
};

// The same signed part with a signature no key made, its second half below the group order, so
// that checking it is the whole arithmetic.
std::string forged(const std::string& token) {
    // An Ed25519 signature is 32 bytes of R and then 32 of S, lowest byte first, so byte 63 is the
    // top byte of S. With zero there S stays below 2^248, while the group order is a little over
    // 2^252.
    auto sig = platform::random_bytes(64);
    sig[63] = 0;
    // Cuts just after the last dot, so header and claims stay byte for byte the same and only the
    // third part changes.
    return token.substr(0, token.rfind('.') + 1) + platform::base64url_encode(sig);
}

// Gives each test one stored identity with one device, and two separate keys. Tokens are either
// issued by the signer or put together from claims by hand, which allows an expiry, issuer or key
// that the signer would not be asked for.
class BearerTokens : public storage::testing::DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        // The identity goes in first because the device row refers to it.
        ASSERT_TRUE(pool.run(storage::insert_identity, identity.to_string(), "alice"));
        ASSERT_TRUE(pool.run(storage::insert_device,
                             storage::Device{device, identity, std::string(64, '0'),
                                             std::string(64, 'a'), "phone", platform::now_utc()}));
        // The signer holds the private key of oauth, so a token it issues and one made by sign()
        // with oauth are signed alike. The state gets the same signer.
        auto signer = auth::OAuthSigner::from_ed25519_pem(oauth.private_pem, kUrl, kUrl);
        ASSERT_TRUE(signer);
        this->signer = std::make_shared<const auth::OAuthSigner>(std::move(*signer));
    }

    // States built here differ only in the legacy flag and share pool, keys and signer, so a
    // different verdict for the same claims comes from the flag.
    std::shared_ptr<const AppState> state(bool legacy) const {
        return std::make_shared<const AppState>(AppState::Options{
            .pool = pool,
            .server_key_pem = server.private_pem,
            .server_public_key_pem = server.public_pem,
            .public_url = kUrl,
            .oauth_signer = signer,
            .legacy_device_tokens = legacy,
        });
    }

    // The tests hand the request straight to the authentication functions, so no route has to
    // exist for the path; the header is what counts.
    static http::Request request(const std::string& token) {
        http::Request::Message m{http::Method::get, "/notes/x", 11};
        m.set(http::beast_http::field::authorization, "Bearer " + token);
        return http::Request{std::move(m), {}, {}};
    }

    std::string sign(const nlohmann::ordered_json& claims, const KeyPair& k) const {
        return *platform::jwt_encode_eddsa(claims, k.key);
    }
    // The issue time follows from the expiry, 900 seconds before it: an exp of now - 30 gives an
    // iat of now - 930, so an expired token is also consistently old.
    nlohmann::ordered_json access_claims(std::string iss, std::string aud, std::int64_t exp) const {
        return {{"sub", identity.to_string()},
                {"device_id", device.to_string()},
                {"client_id", "c"},
                {"scope", "*"},
                {"iat", exp - 900},
                {"exp", exp},
                {"iss", std::move(iss)},
                {"aud", std::move(aud)}};
    }
    // Here "sub" is the device and the identity has its own claim, while in access claims "sub" is
    // the identity and the device has its own. Device claims carry no issuer or audience.
    nlohmann::ordered_json device_claims() const {
        return {{"sub", device.to_string()},
                {"identity_id", identity.to_string()},
                {"exp", now + 3600},
                {"iat", now}};
    }

    platform::Uuid identity = platform::Uuid::new_v4();
    platform::Uuid device = platform::Uuid::new_v4();
    // The server key signs device tokens and the oauth key access tokens; the table crosses them
    // to show that neither key vouches for the other kind.
    KeyPair server, oauth;
    std::shared_ptr<const auth::OAuthSigner> signer;
    // Read once per test, so that all expiries in a test are offsets from the same second.
    std::int64_t now = platform::unix_seconds(platform::now_utc());
};

TEST_F(BearerTokens, EachKindGetsItsVerdictForAtMostOneSignatureCheck) {
    // Claims that fit both kinds of token at once. Forged, they must still cost one check in
    // total, not one for each key that might have signed them.
    auto both = access_claims(kUrl, kUrl, now + 900);
    both["identity_id"] = identity.to_string();
    struct Case {
        const char* kind;
        std::string token;
        bool legacy;
        bool accepted;
        std::uint64_t checks;     // signatures checked by the first request
        std::uint64_t again = 0;  // and by each next one
    };
    const std::string access = signer->issue(identity, device, "c", "*")->token;
    // Kept in a variable because its forged copy comes later in the table, on the same state that
    // has by then accepted the original. Having accepted these claims must not let them pass under
    // another signature.
    const std::string device_token = sign(device_claims(), server);
    // The second access token names client "c2" to differ from the first. The device claims appear
    // under both flags: accepted after one check with device tokens on, refused without any check
    // with them off.
    const Case cases[] = {
        {"access", access, false, true, 1},
        {"access, with device tokens", signer->issue(identity, device, "c2", "*")->token, true,
         true, 1},
        {"device", device_token, true, true, 1},
        {"device, without device tokens", sign(device_claims(), server), false, false, 0},
        // Remembered only until its "exp": within the leeway past it, checked in full each time.
        {"access within the leeway", sign(access_claims(kUrl, kUrl, now - 30), oauth), true, true,
         1, 1},
        {"access expired", sign(access_claims(kUrl, kUrl, now - 3600), oauth), true, false, 0},
        {"device expired",
         sign({{"sub", device.to_string()},
               {"identity_id", identity.to_string()},
               {"exp", now - 3600},
               {"iat", now - 7200}},
              server),
         true, false, 0},
        {"other issuer", sign(access_claims("https://x.example", kUrl, now + 900), oauth), true,
         false, 0},
        {"other audience", sign(access_claims(kUrl, "https://x.example", now + 900), oauth), true,
         false, 0},
        {"access, forged signature", forged(access), true, false, 1},
        {"device, forged signature", forged(device_token), true, false, 1},
        {"access claims, the device key", sign(access_claims(kUrl, kUrl, now + 900), server), true,
         false, 1},
        {"device claims, the access key", sign(device_claims(), oauth), true, false, 1},
        {"both kinds' claims, forged", forged(sign(both, oauth)), true, false, 1},
        {"garbage", platform::base64url_encode(platform::random_bytes(120)), true, false, 0},
        {"three parts of nothing", "a.b.c", true, false, 0},
    };
    // Both states live through the whole loop, so anything they remember from one round is there
    // in the next.
    auto with_legacy = state(true), without = state(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const AppState& s = c.legacy ? *with_legacy : *without;
        // Round 0 may cost c.checks, rounds 1 and 2 c.again each. A forged token therefore counts
        // 1, 0, 0, and the one within the leeway 1, 1, 1.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            // Only the difference is compared, so checks made earlier in the process do not
            // matter.
            const std::uint64_t before = platform::ed25519_checks();
            // A new request each round: whatever saves a check in a later round has to outlast the
            // request.
            auto req = request(c.token);
            auto got = token_identity(s, req);
            auto caller = authenticate_optional(s, req);
            EXPECT_EQ(platform::ed25519_checks() - before, round == 0 ? c.checks : c.again);
            // A refused token is not an error to authenticate_optional: the result holds a value,
            // and that value is an empty optional.
            ASSERT_TRUE(caller) << caller.error().display();
            EXPECT_EQ(got.has_value(), c.accepted);
            EXPECT_EQ(caller->has_value(), c.accepted);
            if (c.accepted) {
                EXPECT_EQ(*got, identity.to_string());
                EXPECT_EQ((*caller)->device_id, device);
            }
        }
    }
}

// One request's pool key and bearer check verify its token once, whether it is accepted or not:
// a new token each time, so no cache of either kind can serve it.
TEST_F(BearerTokens, OneRequestChecksItsTokenOnce) {
    auto s = state(true);
    for (bool valid : {true, false}) {
        SCOPED_TRACE(valid ? "valid" : "forged");
        for (int i = 0; i < 3; ++i) {
            // The shifted expiry keeps the signed parts apart: now + 900 to 902 for the valid
            // tokens, now + 910 to 912 for those to be forged.
            std::string token =
                sign(access_claims(kUrl, kUrl, now + 900 + i + (valid ? 0 : 10)), oauth);
            if (!valid) token = forged(token);
            // The three calls below must get this same request, as sharing the one check between
            // them is what is tested.
            auto req = request(token);
            const std::uint64_t before = platform::ed25519_checks();
            std::string key = caller_key(*s, req);
            auto caller = authenticate(*s, req);
            auto access = authenticate_access_token(*s, req);
            EXPECT_EQ(platform::ed25519_checks() - before, 1u);
            // Only a verified token puts its identity into the key; a forged one must not be
            // counted as that identity.
            EXPECT_EQ(key.starts_with("identity "), valid) << key;
            // The two checks report a forged token differently: authenticate gives an error,
            // authenticate_access_token a success with nothing in it.
            EXPECT_EQ(caller.has_value(), valid);
            ASSERT_TRUE(access);
            EXPECT_EQ(access->has_value(), valid);
        }
    }
}

// The MCP endpoint's check takes access tokens only, device tokens never, even where the REST
// routes accept them.
TEST_F(BearerTokens, TheAccessTokenCheckRefusesADeviceToken) {
    auto s = state(true);
    auto device_req = request(sign(device_claims(), server));
    // Shows first that the token is good and accepted here, so the refusal below can only be due
    // to its kind.
    ASSERT_TRUE(authenticate_optional(*s, device_req).value());
    auto refused = authenticate_access_token(*s, device_req);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    // Issued with one named scope instead of "*", so that the scope found below is the one the
    // token carried.
    auto access_req = request(signer->issue(identity, device, "c", "notes:read")->token);
    auto caller = authenticate_access_token(*s, access_req);
    ASSERT_TRUE(caller && *caller);
    EXPECT_EQ((*caller)->identity_id, identity);
    ASSERT_TRUE((*caller)->scopes);
    EXPECT_TRUE(auth::has_scope(*(*caller)->scopes, "notes:read"));
}

}  // namespace
}  // namespace kuv::api
