#pragma once
// Hashes, MACs and random bytes over OpenSSL 3. All functions are thread-safe.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "kuv/platform/bytes.hpp"

namespace kuv::platform {

// Fills from the operating system's cryptographic source; aborts if it is unavailable.
Bytes random_bytes(std::size_t n);
void fill_random(std::span<std::uint8_t> out);

std::array<std::uint8_t, 32> sha256(ByteView data);
std::array<std::uint8_t, 48> sha384(ByteView data);
std::array<std::uint8_t, 32> hmac_sha256(ByteView key, ByteView data);

// HKDF (RFC 5869) with SHA-256, as two steps so one pseudorandom key can be expanded for several
// labels. An empty salt is the RFC's default (32 zero bytes, which gives the same key). Expand
// fills `out`, at most 255 * 32 bytes. Failures carry OpenSSL's description.
std::expected<std::array<std::uint8_t, 32>, std::string> hkdf_sha256_extract(ByteView salt,
                                                                             ByteView ikm);
std::expected<void, std::string> hkdf_sha256_expand(ByteView prk, ByteView info,
                                                    std::span<std::uint8_t> out);

// Constant-time comparison of equal-length secrets; different lengths compare unequal.
bool constant_time_equal(ByteView a, ByteView b);

}  // namespace kuv::platform
