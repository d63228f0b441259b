#include "kuv/platform/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace kuv::platform {

void fill_random(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    if (RAND_priv_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        // Without a working random source no key or identifier can be made safely.
        std::fputs("fatal: the cryptographic random source failed\n", stderr);
        std::abort();
    }
}

Bytes random_bytes(std::size_t n) {
    Bytes b(n);
    fill_random(b);
    return b;
}

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, ByteView data) {
    std::array<std::uint8_t, N> out{};
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
    return out;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(ByteView data) {
    return digest<32>(EVP_sha256(), data);
}
std::array<std::uint8_t, 48> sha384(ByteView data) {
    return digest<48>(EVP_sha384(), data);
}

std::array<std::uint8_t, 32> hmac_sha256(ByteView key, ByteView data) {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
         out.data(), &len);
    return out;
}

bool constant_time_equal(ByteView a, ByteView b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kuv::platform
