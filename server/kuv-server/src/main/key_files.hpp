#pragma once
// The server's long-lived keys, each in a file of its own in the data directory, created on the
// first start that needs them and never rewritten. Only a missing file counts as absent: any other
// failure to read one is an error, so a key is never replaced because of a transient fault.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace kuv::server {

struct PemKeyPair {
    std::string private_pem;  // the file's text exactly as read or written
    std::string public_pem;   // SubjectPublicKeyInfo PEM, never written to disk
};

// "server_key.pem" and "oauth_signing_key.pem": Ed25519 PKCS#8 PEM.
std::expected<PemKeyPair, std::string> load_or_create_pem_key(const std::filesystem::path& path);

struct IdentityKey {
    std::array<std::uint8_t, 32> secret{};
    std::array<std::uint8_t, 32> public_key{};
};

// "identity.key" in the data directory: the 32 raw bytes of the X25519 secret.
std::expected<IdentityKey, std::string> load_or_create_identity_key(
    const std::filesystem::path& data_dir);

}  // namespace kuv::server
