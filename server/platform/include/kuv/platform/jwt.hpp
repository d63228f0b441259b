#pragma once
// JSON Web Tokens in compact JWS form, signed with Ed25519 ("EdDSA") or HMAC-SHA-256 ("HS256").
//
// Tokens are written with the header {"typ":"JWT","alg":...} (members in that order, nothing
// else) and the claims as compact JSON in the caller's member order, each part unpadded
// base64url. Reading checks, in this order: the three-part layout, the header's "alg", the
// claims being a JSON object, "exp" (with leeway), "iss" and "aud" when the caller expects them,
// the claims the caller requires or refuses, then the signature: a token that its claims refuse
// costs no signature arithmetic. "nbf" and "iat" are not compared with the clock. Typed reading
// of the claims is left to the caller, with the claim readers below.
//
// Every function is pure apart from reading the clock and is safe to call from any thread.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kuv/platform/bytes.hpp"
#include "kuv/platform/keys.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::platform {

enum class JwtErrorKind {
    Malformed,       // not three base64url parts, or a part that is not the JSON it must be
    WrongAlgorithm,  // the header names another algorithm than the one expected
    BadSignature,    // the signature does not verify with the key
    Expired,         // "exp" lies further in the past than the leeway allows
    WrongIssuer,     // "iss" is not exactly the expected issuer
    WrongAudience,   // "aud" is not exactly the expected audience (an array never is)
    InvalidClaims,   // a required claim is missing or of the wrong type
    Encode,          // the claims cannot be written (for example a string that is not UTF-8)
};

struct JwtError {
    JwtErrorKind kind;
    std::string message;  // one line, names the claim where one is at fault
};

class RefusedTokenCache;

// Both token kinds of the server accept a token up to 60 s after its "exp".
inline constexpr std::int64_t kJwtLeewaySeconds = 60;

// Whether a token of this "exp" is past its leeway at `now` (Unix seconds).
bool jwt_expired(std::uint64_t exp, std::int64_t now, std::int64_t leeway = kJwtLeewaySeconds);

// What the reader checks besides the signature.
struct JwtValidation {
    std::int64_t leeway_seconds = kJwtLeewaySeconds;
    std::optional<std::string> issuer{};    // "iss" must be present and equal when set
    std::optional<std::string> audience{};  // "aud" must be a string, present and equal when set
    std::optional<std::int64_t> now{};      // Unix seconds; the system clock when absent
    // Claims that must be there, whatever their value, and claims that must not: how a reader
    // tells its kind of token from another kind signed the same way before any signature check.
    std::span<const std::string_view> present{};
    std::span<const std::string_view> absent{};
};

// A verified token: its header and claims as read (object members in sorted order).
struct DecodedJwt {
    nlohmann::json header;
    nlohmann::json claims;
};

// Compact JWS below the JWT rules: `header_json` is used as given, the payload is any bytes.
std::string jws_sign_eddsa(std::string_view header_json, ByteView payload, const Ed25519Key& key);

struct VerifiedJws {
    nlohmann::json header;
    Bytes payload;
};
// Checks the layout, that the header is a JSON object whose "alg" is "EdDSA", and the signature.
// Nothing but the layout and the header is looked at before the signature.
std::expected<VerifiedJws, JwtError> jws_verify_eddsa(std::string_view token,
                                                      const Ed25519PublicKey& public_key);

std::expected<std::string, JwtError> jwt_encode_eddsa(const nlohmann::ordered_json& claims,
                                                      const Ed25519Key& key);
// With `refused` (one per key), a token whose signature failed before is refused without the
// arithmetic, and one that fails now is remembered there.
std::expected<DecodedJwt, JwtError> jwt_decode_eddsa(std::string_view token,
                                                     const Ed25519PublicKey& public_key,
                                                     const JwtValidation& validation = {},
                                                     RefusedTokenCache* refused = nullptr);

std::expected<std::string, JwtError> jwt_encode_hs256(const nlohmann::ordered_json& claims,
                                                      ByteView secret);
std::expected<DecodedJwt, JwtError> jwt_decode_hs256(std::string_view token, ByteView secret,
                                                     const JwtValidation& validation = {});

// Claim readers: nothing when the member is absent or not of the type asked for. Integers must be
// JSON integers (no fraction or exponent) within the range; a UUID is a string in one of the forms
// `parse_uuid_text` reads.
std::optional<std::string> jwt_claim_string(const nlohmann::json& claims, std::string_view name);
std::optional<std::int64_t> jwt_claim_int64(const nlohmann::json& claims, std::string_view name);
std::optional<std::uint64_t> jwt_claim_uint64(const nlohmann::json& claims, std::string_view name);
std::optional<Uuid> jwt_claim_uuid(const nlohmann::json& claims, std::string_view name);

}  // namespace kuv::platform
