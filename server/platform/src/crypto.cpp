/*
 * Wraps OpenSSL for random bytes, SHA-2 digests, HMAC, HKDF and comparison. A failing random
 * source ends the process, while a failing HKDF step returns a text error taken from OpenSSL's
 * error queue. Extract and expand share one helper and differ in the mode and inputs they hand it.
 * A full derivation runs extract first and passes its 32-byte result to expand as the key.
 */
#include "kuv/platform/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kuv::platform {

// Returns no status: when it comes back the span is filled, otherwise the process has aborted. The
// length goes to OpenSSL as an int, so the span must stay within that range.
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

// N must match the output length of `md`, because EVP_Digest writes the full digest without
// knowing the array's size: 32 for SHA-256, 48 for SHA-384.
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

namespace {

std::string openssl_failure(const char* what) {
    // Takes the oldest queued error, then drops the rest so that a later failure cannot report a
    // stale one.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(what) + " failed";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + " failed: " + text;
}

// OSSL_PARAM takes non-const buffers though the KDF only reads them.
OSSL_PARAM octets(const char* key, ByteView bytes) {
    return OSSL_PARAM_construct_octet_string(key, const_cast<std::uint8_t*>(bytes.data()),
                                             bytes.size());
}

// The parameter array only points at its values, so the inputs and the local strings must stay
// alive until the derive call returns.
std::expected<void, std::string> run_hkdf(const char* mode, ByteView key, ByteView salt,
                                          ByteView info, std::span<std::uint8_t> out) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                          EVP_KDF_free);
    if (!kdf) return std::unexpected(openssl_failure("HKDF"));
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                  EVP_KDF_CTX_free);
    if (!ctx) return std::unexpected(openssl_failure("HKDF"));

    // A writable array, since OSSL_PARAM wants a non-const char pointer; the length 0 passed with
    // it means the string is measured up to its terminator.
    char digest[] = "SHA256";
    std::string mode_text = mode;
    std::vector<OSSL_PARAM> params;
    params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0));
    params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, mode_text.data(), 0));
    params.push_back(octets(OSSL_KDF_PARAM_KEY, key));
    // Empty inputs are left out. For extract, HKDF then uses a salt of 32 zero bytes.
    if (!salt.empty()) params.push_back(octets(OSSL_KDF_PARAM_SALT, salt));
    if (!info.empty()) params.push_back(octets(OSSL_KDF_PARAM_INFO, info));
    params.push_back(OSSL_PARAM_construct_end());

    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params.data()) != 1)
        return std::unexpected(openssl_failure("HKDF"));
    return {};
}

}  // namespace

std::expected<std::array<std::uint8_t, 32>, std::string> hkdf_sha256_extract(ByteView salt,
                                                                             ByteView ikm) {
    std::array<std::uint8_t, 32> prk{};
    if (auto r = run_hkdf("EXTRACT_ONLY", ikm, salt, {}, prk); !r)
        return std::unexpected(std::move(r.error()));
    return prk;
}

// The size of `out` sets how much is derived, up to 255 blocks of 32 bytes, or 8160. For 100 bytes
// HKDF makes four blocks and uses 4 bytes of the last.
std::expected<void, std::string> hkdf_sha256_expand(ByteView prk, ByteView info,
                                                    std::span<std::uint8_t> out) {
    return run_hkdf("EXPAND_ONLY", prk, {}, info, out);
}

// Different lengths return at once, so only the contents are hidden from timing, not the length.
bool constant_time_equal(ByteView a, ByteView b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kuv::platform
