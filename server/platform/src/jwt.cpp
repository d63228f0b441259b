#include "kuv/platform/jwt.hpp"

#include <limits>

#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/refused_token_cache.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid_text.hpp"

namespace kuv::platform {
namespace {

// Written literally so the member order and the absence of spaces never depend on a serialiser.
constexpr std::string_view kEdDsaHeader = R"({"typ":"JWT","alg":"EdDSA"})";
constexpr std::string_view kHs256Header = R"({"typ":"JWT","alg":"HS256"})";

std::unexpected<JwtError> jwt_failure(JwtErrorKind kind, std::string message) {
    return std::unexpected(JwtError{kind, std::move(message)});
}

std::string signing_input(std::string_view header_json, ByteView payload) {
    return base64url_encode(as_bytes(header_json)) + "." + base64url_encode(payload);
}

std::expected<std::string, JwtError> dump_claims(const nlohmann::ordered_json& claims) {
    if (!claims.is_object())
        return jwt_failure(JwtErrorKind::Encode, "claims must be a JSON object");
    try {
        return claims.dump();
    } catch (const nlohmann::json::exception& e) {
        return jwt_failure(JwtErrorKind::Encode, e.what());
    }
}

struct Parts {
    std::string_view signed_part;  // header "." claims, as signed
    nlohmann::json header;
    Bytes payload;
    Bytes signature;
};

// Splits at the last "." (signature) and the signed part at its last "." (header, claims), so
// any further "." lands in the header, which then fails to decode.
std::expected<Parts, JwtError> split(std::string_view token, std::string_view alg) {
    auto last = token.rfind('.');
    if (last == std::string_view::npos)
        return jwt_failure(JwtErrorKind::Malformed, "token is not three parts");
    std::string_view signed_part = token.substr(0, last);
    auto middle = signed_part.rfind('.');
    if (middle == std::string_view::npos)
        return jwt_failure(JwtErrorKind::Malformed, "token is not three parts");

    auto header_bytes = base64url_decode(signed_part.substr(0, middle));
    if (!header_bytes) return jwt_failure(JwtErrorKind::Malformed, "header is not base64url");
    auto header = nlohmann::json::parse(header_bytes->begin(), header_bytes->end(), nullptr, false);
    if (header.is_discarded() || !header.is_object())
        return jwt_failure(JwtErrorKind::Malformed, "header is not a JSON object");
    auto a = header.find("alg");
    if (a == header.end() || !a->is_string())
        return jwt_failure(JwtErrorKind::Malformed, "header has no algorithm");
    if (a->get_ref<const std::string&>() != alg)
        return jwt_failure(JwtErrorKind::WrongAlgorithm, "algorithm not allowed");

    auto payload = base64url_decode(signed_part.substr(middle + 1));
    if (!payload) return jwt_failure(JwtErrorKind::Malformed, "claims are not base64url");
    auto signature = base64url_decode(token.substr(last + 1));
    if (!signature) return jwt_failure(JwtErrorKind::Malformed, "signature is not base64url");
    return Parts{signed_part, std::move(header), std::move(*payload), std::move(*signature)};
}

std::expected<DecodedJwt, JwtError> validate(nlohmann::json header, const Bytes& payload,
                                             const JwtValidation& v) {
    auto claims = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
    if (claims.is_discarded() || !claims.is_object())
        return jwt_failure(JwtErrorKind::Malformed, "claims are not a JSON object");

    auto exp = claims.find("exp");
    if (exp == claims.end())
        return jwt_failure(JwtErrorKind::InvalidClaims, "missing required claim: exp");
    if (!exp->is_number())
        return jwt_failure(JwtErrorKind::InvalidClaims, "claim exp is not a number");
    const std::int64_t now = v.now ? *v.now : unix_seconds(now_utc());
    const std::int64_t oldest = now - v.leeway_seconds;
    bool expired;
    if (exp->is_number_unsigned())
        expired = jwt_expired(exp->get<std::uint64_t>(), now, v.leeway_seconds);
    else if (exp->is_number_integer())
        expired = exp->get<std::int64_t>() < oldest;
    else
        expired = exp->get<double>() < static_cast<double>(oldest);
    if (expired) return jwt_failure(JwtErrorKind::Expired, "token expired");

    if (v.issuer) {
        auto iss = claims.find("iss");
        if (iss == claims.end())
            return jwt_failure(JwtErrorKind::InvalidClaims, "missing required claim: iss");
        if (!iss->is_string() || iss->get_ref<const std::string&>() != *v.issuer)
            return jwt_failure(JwtErrorKind::WrongIssuer, "invalid issuer");
    }
    if (v.audience) {
        auto aud = claims.find("aud");
        if (aud == claims.end())
            return jwt_failure(JwtErrorKind::InvalidClaims, "missing required claim: aud");
        if (!aud->is_string() || aud->get_ref<const std::string&>() != *v.audience)
            return jwt_failure(JwtErrorKind::WrongAudience, "invalid audience");
    }
    for (std::string_view name : v.present)
        if (!claims.contains(name))
            return jwt_failure(JwtErrorKind::InvalidClaims,
                               "missing required claim: " + std::string(name));
    for (std::string_view name : v.absent)
        if (claims.contains(name))
            return jwt_failure(JwtErrorKind::InvalidClaims,
                               "claim not allowed: " + std::string(name));
    return DecodedJwt{std::move(header), std::move(claims)};
}

const nlohmann::json* member(const nlohmann::json& claims, std::string_view name) {
    if (!claims.is_object()) return nullptr;
    auto it = claims.find(name);
    return it == claims.end() ? nullptr : &*it;
}

}  // namespace

bool jwt_expired(std::uint64_t exp, std::int64_t now, std::int64_t leeway) {
    const std::int64_t oldest = now - leeway;
    return oldest > 0 && exp < static_cast<std::uint64_t>(oldest);
}

std::string jws_sign_eddsa(std::string_view header_json, ByteView payload, const Ed25519Key& key) {
    std::string input = signing_input(header_json, payload);
    auto sig = ed25519_sign(key, as_bytes(input));
    return input + "." + base64url_encode(sig);
}

std::expected<VerifiedJws, JwtError> jws_verify_eddsa(std::string_view token,
                                                      const Ed25519PublicKey& public_key) {
    auto parts = split(token, "EdDSA");
    if (!parts) return std::unexpected(parts.error());
    if (!public_key.verify(as_bytes(parts->signed_part), parts->signature))
        return jwt_failure(JwtErrorKind::BadSignature, "invalid signature");
    return VerifiedJws{std::move(parts->header), std::move(parts->payload)};
}

std::expected<std::string, JwtError> jwt_encode_eddsa(const nlohmann::ordered_json& claims,
                                                      const Ed25519Key& key) {
    auto text = dump_claims(claims);
    if (!text) return std::unexpected(text.error());
    return jws_sign_eddsa(kEdDsaHeader, as_bytes(*text), key);
}

std::expected<DecodedJwt, JwtError> jwt_decode_eddsa(std::string_view token,
                                                     const Ed25519PublicKey& public_key,
                                                     const JwtValidation& validation,
                                                     RefusedTokenCache* refused) {
    auto parts = split(token, "EdDSA");
    if (!parts) return std::unexpected(parts.error());
    auto decoded = validate(std::move(parts->header), parts->payload, validation);
    if (!decoded) return decoded;
    if (refused && refused->contains(token))
        return jwt_failure(JwtErrorKind::BadSignature, "invalid signature");
    if (!public_key.verify(as_bytes(parts->signed_part), parts->signature)) {
        if (refused) refused->remember(token);
        return jwt_failure(JwtErrorKind::BadSignature, "invalid signature");
    }
    return decoded;
}

std::expected<std::string, JwtError> jwt_encode_hs256(const nlohmann::ordered_json& claims,
                                                      ByteView secret) {
    auto text = dump_claims(claims);
    if (!text) return std::unexpected(text.error());
    std::string input = signing_input(kHs256Header, as_bytes(*text));
    auto mac = hmac_sha256(secret, as_bytes(input));
    return input + "." + base64url_encode(mac);
}

std::expected<DecodedJwt, JwtError> jwt_decode_hs256(std::string_view token, ByteView secret,
                                                     const JwtValidation& validation) {
    auto parts = split(token, "HS256");
    if (!parts) return std::unexpected(parts.error());
    auto decoded = validate(std::move(parts->header), parts->payload, validation);
    if (!decoded) return decoded;
    auto mac = hmac_sha256(secret, as_bytes(parts->signed_part));
    if (!constant_time_equal(mac, parts->signature))
        return jwt_failure(JwtErrorKind::BadSignature, "invalid signature");
    return decoded;
}

std::optional<std::string> jwt_claim_string(const nlohmann::json& claims, std::string_view name) {
    auto m = member(claims, name);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

std::optional<std::int64_t> jwt_claim_int64(const nlohmann::json& claims, std::string_view name) {
    auto m = member(claims, name);
    if (!m) return std::nullopt;
    if (m->is_number_unsigned()) {
        auto u = m->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (m->is_number_integer()) return m->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::uint64_t> jwt_claim_uint64(const nlohmann::json& claims, std::string_view name) {
    auto m = member(claims, name);
    if (!m || !m->is_number_unsigned()) return std::nullopt;
    return m->get<std::uint64_t>();
}

std::optional<Uuid> jwt_claim_uuid(const nlohmann::json& claims, std::string_view name) {
    auto m = member(claims, name);
    if (!m || !m->is_string()) return std::nullopt;
    return parse_uuid_text(m->get_ref<const std::string&>());
}

}  // namespace kuv::platform
