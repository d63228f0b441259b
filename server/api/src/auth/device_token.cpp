/*
 * Signs and checks the device tokens, which are Ed25519 JWTs naming a device and its identity.
 * Verification asks the cache first, when there is one, and otherwise decodes the token and
 * remembers the claims if they are accepted. Whether the device still exists is not looked at
 * here, so callers must check that themselves.
 */
#include "kuv/api/device_token.hpp"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "kuv/platform/jwt.hpp"
#include "kuv/platform/keys.hpp"
#include "kuv/platform/time.hpp"

namespace kuv::api {

DeviceClaims DeviceClaims::create(std::string device_id, std::string identity_id) {
    auto iat = static_cast<std::uint64_t>(platform::unix_seconds(platform::now_utc()));
    // The order follows the fields of DeviceClaims, where the expiry comes before the issue time.
    return {std::move(device_id), std::move(identity_id), iat + kLifetimeSeconds, iat};
}

ApiResult<std::string> sign_device_jwt(const DeviceClaims& claims, std::string_view private_pem) {
    auto key = platform::ed25519_from_private_pem(private_pem);
    if (!key) return std::unexpected(ApiError::internal(key.error()));
    // ordered_json keeps the order of insertion, where the plain json type would sort the members
    // by name.
    nlohmann::ordered_json body;
    body["sub"] = claims.sub;
    body["identity_id"] = claims.identity_id;
    body["exp"] = claims.exp;
    body["iat"] = claims.iat;
    auto token = platform::jwt_encode_eddsa(body, *key);
    if (!token) return std::unexpected(ApiError::internal(token.error().message));
    return *token;
}

ApiResult<DeviceClaims> verify_device_jwt(std::string_view token,
                                          const platform::Ed25519PublicKey& public_key,
                                          DeviceTokenCache* cache) {
    // A missing key is the server's fault, so it answers as an internal error and not as a refused
    // token.
    if (public_key.empty())
        return std::unexpected(ApiError::internal("the server's public key could not be read"));
    const std::int64_t now = platform::unix_seconds(platform::now_utc());
    if (cache) {
        // A token found here skips the decoding and the signature check.
        if (auto cached = cache->verified.find(token, now)) return std::move(*cached);
    }
    static constexpr std::string_view kPresent[] = {"sub", "identity_id", "iat"};
    // A token with an issuer is refused here, which keeps access tokens from passing as device
    // tokens.
    static constexpr std::string_view kAbsent[] = {"iss"};
    platform::JwtValidation validation{.now = now, .present = kPresent, .absent = kAbsent};
    auto decoded = platform::jwt_decode_eddsa(token, public_key, validation,
                                              cache ? &cache->refused : nullptr);
    if (!decoded) return std::unexpected(ApiError::unauthorized());
    const auto& c = decoded->claims;
    auto sub = platform::jwt_claim_string(c, "sub");
    auto identity = platform::jwt_claim_string(c, "identity_id");
    auto exp = platform::jwt_claim_uint64(c, "exp");
    auto iat = platform::jwt_claim_uint64(c, "iat");
    // A claim can be present but of the wrong type, so each one is checked again after decoding.
    if (!sub || !identity || !exp || !iat) return std::unexpected(ApiError::unauthorized());
    DeviceClaims claims{std::move(*sub), std::move(*identity), *exp, *iat};
    if (cache) {
        // The expiry is unsigned but the cache takes a signed time. Without the cap an expiry of
        // 2^63 would turn negative and look long past.
        constexpr auto kLatest = static_cast<std::uint64_t>(INT64_MAX);
        cache->verified.remember(token, claims, static_cast<std::int64_t>(std::min(*exp, kLatest)),
                                 now);
    }
    return claims;
}

}  // namespace kuv::api
