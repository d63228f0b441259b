#pragma once
// Hashes, MACs and random bytes over OpenSSL 3. All functions are thread-safe.
#include <array>
#include <cstdint>

#include "kuv/platform/bytes.hpp"

namespace kuv::platform {

// Fills from the operating system's cryptographic source; aborts if it is unavailable.
Bytes random_bytes(std::size_t n);
void fill_random(std::span<std::uint8_t> out);

std::array<std::uint8_t, 32> sha256(ByteView data);
std::array<std::uint8_t, 48> sha384(ByteView data);
std::array<std::uint8_t, 32> hmac_sha256(ByteView key, ByteView data);

// Constant-time comparison of equal-length secrets; different lengths compare unequal.
bool constant_time_equal(ByteView a, ByteView b);

}  // namespace kuv::platform
