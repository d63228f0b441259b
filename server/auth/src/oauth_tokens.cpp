#include "kuv/auth/oauth_tokens.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/jwt.hpp"
#include "kuv/platform/utf8.hpp"

namespace kuv::auth {
namespace {

using platform::JwtValidation;

// Nothing when `text` is well-formed UTF-8; otherwise where and how it is not.
std::optional<std::string> utf8_fault(std::string_view text) {
    auto fault = platform::find_utf8_fault(text);
    if (!fault) return std::nullopt;
    const std::string at = " at offset " + std::to_string(fault->offset);
    switch (fault->kind) {
        case platform::Utf8Fault::Kind::BadLeadByte:
            return "invalid UTF-8 byte" + at;
        case platform::Utf8Fault::Kind::Incomplete:
            return "incomplete UTF-8 sequence" + at;
        case platform::Utf8Fault::Kind::BadSequence:
            break;
    }
    return "invalid UTF-8 sequence" + at;
}

nlohmann::ordered_json to_json(const AccessClaims& c) {
    nlohmann::ordered_json j;
    j["sub"] = c.sub.to_string();
    j["device_id"] = c.device_id.to_string();
    j["client_id"] = c.client_id;
    j["scope"] = c.scope;
    j["iat"] = c.iat;
    j["exp"] = c.exp;
    j["iss"] = c.iss;
    j["aud"] = c.aud;
    return j;
}

std::expected<AccessClaims, std::string> from_json(const nlohmann::json& j) {
    auto bad = [](std::string_view name) {
        return std::unexpected("missing or invalid claim: " + std::string(name));
    };
    AccessClaims c;
    auto sub = platform::jwt_claim_uuid(j, "sub");
    if (!sub) return bad("sub");
    auto device = platform::jwt_claim_uuid(j, "device_id");
    if (!device) return bad("device_id");
    auto client = platform::jwt_claim_string(j, "client_id");
    if (!client) return bad("client_id");
    auto scope = platform::jwt_claim_string(j, "scope");
    if (!scope) return bad("scope");
    auto iat = platform::jwt_claim_int64(j, "iat");
    if (!iat) return bad("iat");
    auto exp = platform::jwt_claim_int64(j, "exp");
    if (!exp) return bad("exp");
    auto iss = platform::jwt_claim_string(j, "iss");
    if (!iss) return bad("iss");
    auto aud = platform::jwt_claim_string(j, "aud");
    if (!aud) return bad("aud");
    return AccessClaims{*sub, *device, std::move(*client), std::move(*scope),
                        *iat, *exp,    std::move(*iss),    std::move(*aud)};
}

}  // namespace

std::expected<OAuthSigner, std::string> OAuthSigner::from_ed25519_pem(std::string_view pem,
                                                                      std::string issuer,
                                                                      std::string audience) {
    if (auto fault = utf8_fault(pem)) return std::unexpected(*fault);
    auto key = platform::ed25519_from_private_pem(pem);
    if (!key) return std::unexpected("invalid Ed25519 private key PEM: " + key.error());
    // The verification key is taken from the public key's own PEM text, so both keys of the
    // signer come from the same encodings the key files use.
    std::string public_pem = platform::ed25519_public_pem(key->public_key);
    auto verification = platform::Ed25519PublicKey::from_pem(public_pem);
    if (!verification) return std::unexpected("DecodingKey: " + verification.error());

    OAuthSigner s;
    s.signing_key_ = *key;
    s.verification_key_ = *verification;
    s.issuer_ = std::move(issuer);
    s.audience_ = std::move(audience);
    s.verified_ = std::make_shared<platform::VerifiedTokenCache<AccessClaims>>();
    s.refused_ = std::make_shared<platform::RefusedTokenCache>();
    return s;
}

std::expected<IssuedAccessToken, std::string> OAuthSigner::issue(const platform::Uuid& sub,
                                                                 const platform::Uuid& device_id,
                                                                 std::string_view client_id,
                                                                 std::string_view scope) const {
    const platform::Timestamp now = platform::now_utc();
    const platform::Timestamp expires_at = now + std::chrono::seconds(kLifetimeSeconds);
    AccessClaims claims{sub,
                        device_id,
                        std::string(client_id),
                        std::string(scope),
                        platform::unix_seconds(now),
                        platform::unix_seconds(expires_at),
                        issuer_,
                        audience_};
    auto token = platform::jwt_encode_eddsa(to_json(claims), signing_key_);
    if (!token) return std::unexpected("JWT encode: " + token.error().message);
    return IssuedAccessToken{std::move(*token), expires_at};
}

std::expected<AccessClaims, std::string> OAuthSigner::verify(std::string_view token) const {
    const std::int64_t now = platform::unix_seconds(platform::now_utc());
    if (auto cached = verified_->find(token, now)) return std::move(*cached);
    JwtValidation v;
    v.leeway_seconds = 60;
    v.issuer = issuer_;
    v.audience = audience_;
    v.now = now;
    auto decoded = platform::jwt_decode_eddsa(token, verification_key_, v, refused_.get());
    if (!decoded) return std::unexpected("JWT validate: " + decoded.error().message);
    auto claims = from_json(decoded->claims);
    if (!claims) return std::unexpected("JWT validate: " + claims.error());
    verified_->remember(token, *claims, claims->exp, now);
    return claims;
}

std::string generate_auth_code() {
    return platform::base64url_encode(platform::random_bytes(32));
}

}  // namespace kuv::auth
