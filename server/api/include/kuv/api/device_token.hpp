#pragma once
// Device tokens: EdDSA JWTs signed with "server_key.pem", valid 30 days, naming a device ("sub")
// and its identity. Issued at bootstrap, registration and device linking; accepted by "/ws",
// "/login" and, with --legacy-device-tokens, as bearer tokens.
#include <cstdint>
#include <string>
#include <string_view>

#include "kuv/api/api_error.hpp"
#include "kuv/platform/keys.hpp"
#include "kuv/platform/refused_token_cache.hpp"
#include "kuv/platform/verified_token_cache.hpp"

namespace kuv::api {

struct DeviceClaims {
    static constexpr std::uint64_t kLifetimeSeconds = 2'592'000;

    std::string sub;          // the device id
    std::string identity_id;  // the identity that owns the device
    std::uint64_t exp = 0;
    std::uint64_t iat = 0;

    // iat is now in whole seconds, exp iat plus 30 days.
    static DeviceClaims create(std::string device_id, std::string identity_id);
};

// Internal with the key's error text when the PEM cannot be read.
ApiResult<std::string> sign_device_jwt(const DeviceClaims& claims, std::string_view private_pem);
// With the key read once at start-up (AppState::server_public_key): Internal when it is empty (the
// key text did not read); Unauthorized for every fault of the token (accepted up to 60 seconds
// after "exp"). A token whose layout, header or claims refuse it costs no signature check: one
// without "sub", "identity_id" and "iat", or with an "iss" (an OAuth access token), is no device
// token.
// With a cache (one per key: AppState::device_tokens), a token verified before is served from it
// until its "exp"; the leeway past "exp" is then checked in full each time; a token whose
// signature failed is refused again without the check.
struct DeviceTokenCache {
    platform::VerifiedTokenCache<DeviceClaims> verified;
    platform::RefusedTokenCache refused;
};
ApiResult<DeviceClaims> verify_device_jwt(std::string_view token,
                                          const platform::Ed25519PublicKey& public_key,
                                          DeviceTokenCache* cache = nullptr);

}  // namespace kuv::api
