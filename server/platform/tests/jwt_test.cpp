/*
 * Checks signing, verifying and claim reading for compact JWS and JWT tokens with Ed25519 and
 * HMAC-SHA-256. Known vectors pin the exact bytes, and other cases sign hand-written header and
 * claims text through jws_sign_eddsa, so that tokens the JWT encoder would not produce still carry
 * a valid signature. Each decode gets its time through JwtValidation, which keeps the results
 * independent of the clock. The last tests follow the order inside a decode, claims before
 * signature, by counting signature checks and looking into a RefusedTokenCache that the caller
 * passes in.
 */
#include "kuv/platform/jwt.hpp"

#include <gtest/gtest.h>

#include "kuv/platform/encoding.hpp"
#include "kuv/platform/keys.hpp"
#include "kuv/platform/refused_token_cache.hpp"

using namespace kuv::platform;
using nlohmann::ordered_json;

namespace {

// RFC 8037 appendix A.1 (the RFC 8032 test 1 key).
Ed25519Key rfc_key() {
    // The literal must stay at 64 hex digits, which give the 32 bytes of s; std::copy goes by the
    // length of the source and not by the room in the array.
    auto seed = hex_decode("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    std::array<std::uint8_t, 32> s{};
    std::copy(seed->begin(), seed->end(), s.begin());
    return ed25519_from_seed(s);
}

// Verification gets the public half alone, as a party that merely checks tokens would hold it.
Ed25519PublicKey checker(const Ed25519Key& key) {
    return *Ed25519PublicKey::from_raw(key.public_key);
}

std::string b64(std::string_view text) {
    return base64url_encode(as_bytes(text));
}
std::string decoded(std::string_view part) {
    return to_string(*base64url_decode(part));
}

// The parts are views into the token, so the string passed in has to outlive them; a temporary
// would leave them dangling.
std::vector<std::string_view> parts_of(std::string_view token) {
    std::vector<std::string_view> out;
    std::size_t start = 0, dot;
    while ((dot = token.find('.', start)) != std::string_view::npos) {
        out.push_back(token.substr(start, dot - start));
        start = dot + 1;
    }
    // What follows the last dot is added even when empty: "a.b." has three parts and an empty
    // token has one.
    out.push_back(token.substr(start));
    return out;
}

// The member order matters, because a token signs the header's bytes and not its meaning. This is
// the exact text the encoder is expected to write.
constexpr std::string_view kTypEdDsa = R"({"typ":"JWT","alg":"EdDSA"})";

}  // namespace

TEST(Jws, Rfc8037Example) {
    Ed25519Key key = rfc_key();
    const std::string expected =
        "eyJhbGciOiJFZERTQSJ9.RXhhbXBsZSBvZiBFZDI1NTE5IHNpZ25pbmc."
        "hgyY0il_MGCjP0JzlnLWG1PPOt7-09PGcvMg3AIbQR6dWbhijcNR4ki4iylGjg5BhVsPt9g7sVvpAr_MuM0KAg";
    // Ed25519 signatures are deterministic, so the whole token can be compared with a fixed text.
    // The payload is plain text here: at this level any bytes can be signed, and claims play no
    // part.
    EXPECT_EQ(jws_sign_eddsa(R"({"alg":"EdDSA"})", as_bytes("Example of Ed25519 signing"), key),
              expected);
    EXPECT_EQ(base64url_encode(key.public_key), "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo");

    auto v = jws_verify_eddsa(expected, checker(key));
    // The error is read only if the assertion fails, because gtest evaluates what is streamed into
    // it just in that case.
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(to_string(v->payload), "Example of Ed25519 signing");
    EXPECT_EQ(v->header, nlohmann::json::parse(R"({"alg":"EdDSA"})"));
}

TEST(Jwt, EdDsaTokenHasFixedHeaderAndClaimsInCallerOrder) {
    // Reference token computed independently for the RFC 8037 key.
    const std::string expected =
        "eyJ0eXAiOiJKV1QiLCJhbGciOiJFZERTQSJ9."
        "eyJzdWIiOiI2ZjFjMmE4ZS0zZDRiLTRjNWEtOWU3Zi0wYTFiMmMzZDRlNWYiLCJpZGVudGl0eV9pZCI6IjBiNmU3ZD"
        "FhLTJjM2YtNGE1Yi04YzlkLWUwZjFhMmIzYzRkNSIsImV4cCI6MTcwMjU5MjAwMCwiaWF0IjoxNzAwMDAwMDAwfQ."
        "eNTi6cO_sPeakhVhQx1UkBaBqcv6zO1eESLl-zL0HCiemzzBFUWOsIYPuZCxYnjLtYnA87JMFrcdI87xfF0MCw";
    // ordered_json keeps the order of insertion. A plain nlohmann::json would sort the claims as
    // exp, iat, identity_id, sub and so produce different bytes and a different signature.
    ordered_json claims;
    claims["sub"] = "6f1c2a8e-3d4b-4c5a-9e7f-0a1b2c3d4e5f";
    claims["identity_id"] = "0b6e7d1a-2c3f-4a5b-8c9d-e0f1a2b3c4d5";
    claims["exp"] = std::uint64_t{1702592000};
    claims["iat"] = std::uint64_t{1700000000};
    Ed25519Key key = rfc_key();
    auto token = jwt_encode_eddsa(claims, key);
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(*token, expected);
    auto p = parts_of(*token);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(decoded(p[0]), kTypEdDsa);
    EXPECT_EQ(
        decoded(p[1]),
        R"({"sub":"6f1c2a8e-3d4b-4c5a-9e7f-0a1b2c3d4e5f","identity_id":"0b6e7d1a-2c3f-4a5b-8c9d-e0f1a2b3c4d5","exp":1702592000,"iat":1700000000})");
    // Deterministic signatures: the same claims give the same token.
    EXPECT_EQ(*jwt_encode_eddsa(claims, key), *token);

    // The time equals exp, and the token still counts as valid.
    auto d = jwt_decode_eddsa(*token, checker(key), {.now = 1702592000});
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->claims["identity_id"], "0b6e7d1a-2c3f-4a5b-8c9d-e0f1a2b3c4d5");
    EXPECT_EQ(d->header["typ"], "JWT");
}

TEST(Jwt, Hs256KnownVectors) {
    // RFC 7515 appendix A.1 (its header has line breaks, so it can only be read, not written).
    const std::string rfc =
        "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
        "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cn"
        "Vl"
        "fQ.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    // This local holds the HMAC key of the example and hides the function of the same name.
    auto rfc_key = base64url_decode(
        "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow");
    // Only the issuer is expected here. The claims have no audience, and none is asked for.
    auto d = jwt_decode_hs256(rfc, *rfc_key, {.issuer = "joe", .now = 1300819380});
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->claims["http://example.com/is_root"], true);

    // Written form, computed independently.
    const std::string expected =
        "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9."
        "eyJpZGVudGl0eV9pZCI6IjBiNmU3ZDFhLTJjM2YtNGE1Yi04YzlkLWUwZjFhMmIzYzRkNSIsImRldmljZV9pZCI6Ij"
        "Zm"
        "MWMyYThlLTNkNGItNGM1YS05ZTdmLTBhMWIyYzNkNGU1ZiIsImV4cCI6MTcwMDAwMzYwMH0."
        "f3s9U_yfwZ5VLEuaUSQi75ZbQ3d-cdnvFToy67zqy90";
    ordered_json claims;
    claims["identity_id"] = "0b6e7d1a-2c3f-4a5b-8c9d-e0f1a2b3c4d5";
    claims["device_id"] = "6f1c2a8e-3d4b-4c5a-9e7f-0a1b2c3d4e5f";
    claims["exp"] = 1700003600;
    auto secret = as_bytes("0123456789abcdef0123456789abcdef");
    auto token = jwt_encode_hs256(claims, secret);
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, expected);
    EXPECT_TRUE(jwt_decode_hs256(*token, secret, {.now = 1700003600}));
    // The claims are still in time, so the key alone causes the refusal.
    auto other = jwt_decode_hs256(*token, as_bytes("another key"), {.now = 1700003600});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind, JwtErrorKind::BadSignature);
}

TEST(Jwt, EncodeRefusesClaimsThatAreNotUtf8) {
    ordered_json claims;
    // The byte FF cannot occur in UTF-8. The JSON writer would put U+FFFD in its place, but a
    // token would then vouch for a scope the caller did not give, so encoding fails instead.
    claims["scope"] = std::string("notes:read \xff");
    claims["exp"] = 1;
    auto t = jwt_encode_eddsa(claims, rfc_key());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, JwtErrorKind::Encode);
    // Claims must be a JSON object, so an array is refused before there is a token.
    EXPECT_FALSE(jwt_encode_eddsa(ordered_json::array(), rfc_key()));
}

TEST(Jwt, VerifyFailures) {
    const Ed25519Key key = rfc_key();
    // A freshly generated key, whose signatures are well formed but do not verify under the first
    // one.
    const Ed25519Key stranger = ed25519_generate();
    const std::int64_t now = 1700000000;
    const std::string good_claims =
        R"({"exp":1700000000,"iss":"http://127.0.0.1:3000","aud":"http://127.0.0.1:3000"})";
    // Header and claims are signed exactly as given, even when they are not JSON. The signature is
    // then valid for the key used, so a refusal has to come from the content.
    auto sign = [&](std::string_view header, std::string_view claims, const Ed25519Key& k) {
        return jws_sign_eddsa(header, as_bytes(claims), k);
    };
    const std::string good = sign(kTypEdDsa, good_claims, key);
    auto p = parts_of(good);
    // Claims that would pass on their own, with an expiry well ahead. Set between the header and
    // signature of the good token, they can fail on nothing but the signature.
    const std::string other_claims = b64(R"({"exp":1800000000})");

    struct Case {
        const char* name;
        std::string token;
        std::int64_t now;
        std::optional<JwtErrorKind> error;  // nothing: accepted
    };
    // Expiry has 60 seconds of leeway: with exp 1700000000, the time 1700000060 passes and
    // 1700000061 does not. A fraction counts too, as 1699999940.5 + 60 is still past 1700000000,
    // and the largest unsigned value must not wrap round to a past time. An algorithm other than
    // EdDSA, whatever its case, is WrongAlgorithm, but a missing one is Malformed. An empty
    // signature after the second dot still makes three parts and is a bad signature, while without
    // that dot the layout is malformed.
    const std::vector<Case> cases = {
        {"good", good, now, std::nullopt},
        {"exp exactly 60 s ago", good, now + 60, std::nullopt},
        {"exp 61 s ago", good, now + 61, JwtErrorKind::Expired},
        {"other key", sign(kTypEdDsa, good_claims, stranger), now, JwtErrorKind::BadSignature},
        {"claims swapped", std::string(p[0]) + "." + other_claims + "." + std::string(p[2]), now,
         JwtErrorKind::BadSignature},
        {"signature cut", good.substr(0, good.size() - 2), now, JwtErrorKind::BadSignature},
        {"no signature", std::string(p[0]) + "." + std::string(p[1]) + ".", now,
         JwtErrorKind::BadSignature},
        {"HS256 header", sign(R"({"typ":"JWT","alg":"HS256"})", good_claims, key), now,
         JwtErrorKind::WrongAlgorithm},
        {"none", sign(R"({"alg":"none"})", good_claims, key), now, JwtErrorKind::WrongAlgorithm},
        {"lower-case alg", sign(R"({"alg":"eddsa"})", good_claims, key), now,
         JwtErrorKind::WrongAlgorithm},
        {"no alg", sign(R"({"typ":"JWT"})", good_claims, key), now, JwtErrorKind::Malformed},
        {"header not JSON", sign("typ=JWT", good_claims, key), now, JwtErrorKind::Malformed},
        {"header an array", sign(R"(["EdDSA"])", good_claims, key), now, JwtErrorKind::Malformed},
        {"two parts", std::string(p[0]) + "." + std::string(p[1]), now, JwtErrorKind::Malformed},
        {"one part", std::string(p[0]), now, JwtErrorKind::Malformed},
        {"four parts", good + "." + std::string(p[2]), now, JwtErrorKind::Malformed},
        {"empty", "", now, JwtErrorKind::Malformed},
        {"padded header", std::string(p[0]) + "=." + std::string(p[1]) + "." + std::string(p[2]),
         now, JwtErrorKind::Malformed},
        {"claims not JSON", sign(kTypEdDsa, "exp=1", key), now, JwtErrorKind::Malformed},
        {"claims an array", sign(kTypEdDsa, "[1700000000]", key), now, JwtErrorKind::Malformed},
        {"no exp", sign(kTypEdDsa, R"({"iss":"a"})", key), now, JwtErrorKind::InvalidClaims},
        {"exp a string", sign(kTypEdDsa, R"({"exp":"1700000000"})", key), now,
         JwtErrorKind::InvalidClaims},
        {"exp negative", sign(kTypEdDsa, R"({"exp":-1})", key), now, JwtErrorKind::Expired},
        {"exp fraction in time", sign(kTypEdDsa, R"({"exp":1699999940.5})", key), now,
         std::nullopt},
        {"exp huge", sign(kTypEdDsa, R"({"exp":18446744073709551615})", key), now, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = jwt_decode_eddsa(c.token, checker(key), {.now = c.now});
        // The error is read after the assertion that there is one, since an accepted token has
        // none.
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind, *c.error) << c.name << ": " << r.error().message;
            EXPECT_FALSE(r.error().message.empty());
        } else {
            EXPECT_TRUE(r) << c.name << ": " << r.error().message;
        }
    }
}

TEST(Jwt, IssuerAndAudienceMustMatchExactly) {
    const Ed25519Key key = rfc_key();
    const std::string url = "http://127.0.0.1:3000";
    auto token = [&](std::string_view claims) {
        return jws_sign_eddsa(kTypEdDsa, as_bytes(claims), key);
    };
    // Setting both values makes both claims mandatory.
    JwtValidation v{.issuer = url, .audience = url, .now = 1700000000};
    struct Case {
        const char* claims;
        std::optional<JwtErrorKind> error;
    };
    // Comparison is by exact text, so a trailing slash is enough to fail. An audience given as an
    // array is refused even if it holds the right value. A claim of the wrong type counts as
    // wrong, but one that is missing counts as InvalidClaims.
    const std::vector<Case> cases = {
        {R"({"exp":1700000000,"iss":"http://127.0.0.1:3000","aud":"http://127.0.0.1:3000"})",
         std::nullopt},
        {R"({"exp":1700000000,"iss":"http://127.0.0.1:3000/","aud":"http://127.0.0.1:3000"})",
         JwtErrorKind::WrongIssuer},
        {R"({"exp":1700000000,"iss":"http://127.0.0.1:3000","aud":"http://127.0.0.1:3000/"})",
         JwtErrorKind::WrongAudience},
        {R"({"exp":1700000000,"iss":"http://127.0.0.1:3000","aud":["http://127.0.0.1:3000"]})",
         JwtErrorKind::WrongAudience},
        {R"({"exp":1700000000,"iss":7,"aud":"http://127.0.0.1:3000"})", JwtErrorKind::WrongIssuer},
        {R"({"exp":1700000000,"aud":"http://127.0.0.1:3000"})", JwtErrorKind::InvalidClaims},
        {R"({"exp":1700000000,"iss":"http://127.0.0.1:3000"})", JwtErrorKind::InvalidClaims},
    };
    for (const auto& c : cases) {
        auto r = jwt_decode_eddsa(token(c.claims), checker(key), v);
        if (c.error) {
            ASSERT_FALSE(r) << c.claims;
            EXPECT_EQ(r.error().kind, *c.error) << c.claims;
        } else {
            EXPECT_TRUE(r) << c.claims << ": " << r.error().message;
        }
    }
    // Without expectations neither claim is looked at.
    EXPECT_TRUE(
        jwt_decode_eddsa(token(R"({"exp":1700000000})"), checker(key), {.now = 1700000000}));
}

TEST(Jwt, ClaimReaders) {
    auto c = nlohmann::json::parse(R"({
        "s": "text", "n": 42, "neg": -5, "frac": 1.5, "whole_float": 2.0, "big": 9223372036854775808,
        "max_u": 18446744073709551615, "num_text": "42",
        "u1": "67E55044-10B1-426F-9247-BB680E5FE0C8", "u2": "67e5504410b1426f9247bb680e5fe0c8",
        "u3": "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "u4": "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "bad_u": "67e55044-10b1-426f-9247-bb680e5fe0c", "u_num": 5
    })");
    EXPECT_EQ(jwt_claim_string(c, "s"), "text");
    EXPECT_FALSE(jwt_claim_string(c, "n"));
    EXPECT_FALSE(jwt_claim_string(c, "absent"));

    EXPECT_EQ(jwt_claim_int64(c, "n"), 42);
    EXPECT_EQ(jwt_claim_int64(c, "neg"), -5);
    // Only numbers stored as integers are taken: 2.0 is refused although it is whole, and "42"
    // because it is text. The claim big is 9223372036854775808, one more than a signed 64-bit
    // integer holds.
    for (const char* bad : {"frac", "whole_float", "big", "num_text", "absent"})
        EXPECT_FALSE(jwt_claim_int64(c, bad)) << bad;

    EXPECT_EQ(jwt_claim_uint64(c, "n"), 42u);
    // The top of the unsigned range comes back exactly, without a detour through double, which
    // could not represent it.
    EXPECT_EQ(jwt_claim_uint64(c, "max_u"), 18446744073709551615u);
    for (const char* bad : {"neg", "frac", "num_text"})
        EXPECT_FALSE(jwt_claim_uint64(c, bad)) << bad;

    // Upper case, no hyphens, braces and the urn prefix are four spellings of one UUID, and all
    // come back in lower case with hyphens.
    for (const char* name : {"u1", "u2", "u3", "u4"}) {
        auto u = jwt_claim_uuid(c, name);
        ASSERT_TRUE(u) << name;
        EXPECT_EQ(u->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    }
    // The last group is one digit short.
    EXPECT_FALSE(jwt_claim_uuid(c, "bad_u"));
    EXPECT_FALSE(jwt_claim_uuid(c, "u_num"));
    // Claims that are not an object give no value, where looking up a name in an array with at()
    // would throw.
    EXPECT_FALSE(jwt_claim_string(nlohmann::json::array(), "s"));
}

// A token that its layout, header or claims refuse costs no signature arithmetic, whatever its
// signature; with a cache of refused tokens, a signature that failed once is not checked again,
// and a token that verifies is never taken for one.
TEST(Jwt, ClaimsRefuseBeforeTheSignatureAndAFailedSignatureIsCheckedOnce) {
    const Ed25519Key key = rfc_key(), stranger = ed25519_generate();
    const std::string url = "http://127.0.0.1:3000";
    static constexpr std::string_view kPresent[] = {"sub"};
    static constexpr std::string_view kAbsent[] = {"identity_id"};
    // Names in present must be among the claims and names in absent must not be; a breach of
    // either is InvalidClaims. This lets a caller tell one kind of token from another by the
    // claims it has.
    const JwtValidation v{
        .issuer = url, .audience = url, .now = 1700000000, .present = kPresent, .absent = kAbsent};
    const std::string good_claims =
        R"({"sub":"s","exp":1700000000,"iss":"http://127.0.0.1:3000","aud":"http://127.0.0.1:3000"})";
    auto with = [&](std::string_view claims, const Ed25519Key& k) {
        return jws_sign_eddsa(kTypEdDsa, as_bytes(claims), k);
    };
    struct Case {
        const char* name;
        std::string token;
        std::optional<JwtErrorKind> error;  // nothing: accepted
        std::uint64_t checks;               // signatures checked, first time and again
    };
    // Its claims are all in order, so the signature check is the first step that can refuse it.
    const std::string forged = with(good_claims, stranger);
    // The forged tokens with a second flaw show which check comes first: they report the flaw in
    // the claims and cost no signature check. If the signature came first, each would be
    // BadSignature with a count of 1.
    const std::vector<Case> cases = {
        {"good", with(good_claims, key), std::nullopt, 1},
        {"forged", forged, JwtErrorKind::BadSignature, 1},
        {"forged, expired",
         with(
             R"({"sub":"s","exp":1699990000,"iss":"http://127.0.0.1:3000","aud":"http://127.0.0.1:3000"})",
             stranger),
         JwtErrorKind::Expired, 0},
        {"forged, other issuer",
         with(R"({"sub":"s","exp":1700000000,"iss":"x","aud":"http://127.0.0.1:3000"})", stranger),
         JwtErrorKind::WrongIssuer, 0},
        {"forged, other audience",
         with(R"({"sub":"s","exp":1700000000,"iss":"http://127.0.0.1:3000","aud":"x"})", stranger),
         JwtErrorKind::WrongAudience, 0},
        {"forged, no sub",
         with(R"({"exp":1700000000,"iss":"http://127.0.0.1:3000","aud":"http://127.0.0.1:3000"})",
              stranger),
         JwtErrorKind::InvalidClaims, 0},
        {"forged, identity_id",
         with(
             R"({"sub":"s","identity_id":"i","exp":1700000000,"iss":"http://127.0.0.1:3000","aud":"http://127.0.0.1:3000"})",
             stranger),
         JwtErrorKind::InvalidClaims, 0},
        {"claims not JSON",
         std::string(parts_of(forged)[0]) + "." + b64("exp=1") + "." +
             std::string(parts_of(forged)[2]),
         JwtErrorKind::Malformed, 0},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty cache, so its size at the end speaks for that case alone.
        RefusedTokenCache refused(8);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(c.name) + (round ? ", again" : ""));
            // The counter keeps running across tests, so the difference around one decode is what
            // counts. A good token costs 1 check in both rounds, a forged one 1 and then 0, and
            // one refused for its claims 0 both times.
            const std::uint64_t before = ed25519_checks();
            auto r = jwt_decode_eddsa(c.token, checker(key), v, &refused);
            // A good token is checked each time here: remembering it is its caller's cache.
            EXPECT_EQ(ed25519_checks() - before, round == 0 || !c.error ? c.checks : 0);
            if (c.error) {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().kind, *c.error) << r.error().message;
            } else {
                EXPECT_TRUE(r) << r.error().message;
            }
        }
        // Only failed signatures are remembered. Tokens refused for their claims stay out, since
        // refusing them again is cheap and they would push out entries that save a check.
        EXPECT_EQ(refused.size(), c.error == JwtErrorKind::BadSignature ? 1u : 0u);
    }
}

TEST(Jwt, TheRefusedTokensStayWithinTheirBound) {
    const Ed25519Key key = rfc_key(), stranger = ed25519_generate();
    RefusedTokenCache refused(3);
    std::vector<std::string> forged;
    // Each token needs its own exp to be a different text. All five expire at or after the time
    // used below, so they pass the claims and reach the signature check, which is what puts them
    // into the cache.
    for (int i = 0; i < 5; ++i)
        forged.push_back(jws_sign_eddsa(
            kTypEdDsa, as_bytes(R"({"exp":)" + std::to_string(1700000000 + i) + "}"), stranger));
    for (const auto& t : forged)
        EXPECT_FALSE(jwt_decode_eddsa(t, checker(key), {.now = 1700000000}, &refused));
    // Five failures went in and three places exist, so the tokens with indexes 2, 3 and 4 remain.
    EXPECT_EQ(refused.size(), 3u);
    EXPECT_FALSE(refused.contains(forged[0])) << "the least recently used made room";
    EXPECT_TRUE(refused.contains(forged[4]));
}
