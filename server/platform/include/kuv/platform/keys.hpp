#pragma once
// Ed25519 signing keys as PEM text and X25519 key agreement over OpenSSL 3.
//
// A new Ed25519 private key is written as PKCS#8 v2 (RFC 5958, with the public key), PEM with
// 64-character lines and CR LF after every line; v1 documents and LF-only files read as well.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "kuv/platform/bytes.hpp"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace kuv::platform {

struct Ed25519Key {
    std::array<std::uint8_t, 32> seed{};
    std::array<std::uint8_t, 32> public_key{};
};

Ed25519Key ed25519_generate();
Ed25519Key ed25519_from_seed(const std::array<std::uint8_t, 32>& seed);

// PKCS#8 v2 "PRIVATE KEY" PEM with CR LF line breaks.
std::string ed25519_private_pem(const Ed25519Key& key);
// SubjectPublicKeyInfo "PUBLIC KEY" PEM with CR LF line breaks.
std::string ed25519_public_pem(const std::array<std::uint8_t, 32>& public_key);

// Errors carry OpenSSL's description.
std::expected<Ed25519Key, std::string> ed25519_from_private_pem(std::string_view pem);
std::expected<std::array<std::uint8_t, 32>, std::string> ed25519_from_public_pem(
    std::string_view pem);

// An Ed25519 public key made ready once for checking signatures, so that a check costs only the
// signature arithmetic: hold one for a key that checks many signatures. Copies share the key;
// safe to use from any number of threads at once. An empty one (default-made) verifies nothing.
class Ed25519PublicKey {
  public:
    Ed25519PublicKey() = default;
    static std::expected<Ed25519PublicKey, std::string> from_raw(
        const std::array<std::uint8_t, 32>& raw);
    static std::expected<Ed25519PublicKey, std::string> from_pem(std::string_view pem);

    bool empty() const { return !pkey_; }
    const std::array<std::uint8_t, 32>& raw() const { return raw_; }
    // False for a signature that is not 64 bytes without any arithmetic.
    bool verify(ByteView message, ByteView signature) const;

  private:
    std::shared_ptr<evp_pkey_st> pkey_;
    std::array<std::uint8_t, 32> raw_{};
};

// The signatures Ed25519PublicKey::verify has checked in this process, not counting those it
// refused by their length: what tests read to see that a token's signature is checked once.
std::uint64_t ed25519_checks();

std::array<std::uint8_t, 64> ed25519_sign(const Ed25519Key& key, ByteView message);
// One check with a key given as bytes; see Ed25519PublicKey for many.
bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, ByteView message,
                    ByteView signature);

// X25519 (RFC 7748): public key of a secret (clamped as the standard requires), shared secret.
std::array<std::uint8_t, 32> x25519_public_key(const std::array<std::uint8_t, 32>& secret);
std::expected<std::array<std::uint8_t, 32>, std::string> x25519_shared_secret(
    const std::array<std::uint8_t, 32>& secret, const std::array<std::uint8_t, 32>& peer_public);

}  // namespace kuv::platform
