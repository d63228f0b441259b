#pragma once
// The first-run bootstrap: registers a local device, identity and "Notes" board once per data
// directory, recorded by the marker ".bootstrapped", which holds the local identity's id. That
// identity alone is served the server's X25519 secret, so which one it is must survive restarts.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kuv/platform/uuid.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::server {

// The local identity: made now on the first start, else read from the marker. A marker left
// empty by an earlier version is filled in with the earliest identity that holds the key's public
// half, which the bootstrap stored on it; none when no identity does. Runs before the state is
// built, which holds its answer.
std::expected<std::optional<platform::Uuid>, std::string> bootstrap(
    const std::filesystem::path& data_dir, const storage::Pool& pool,
    std::string_view server_key_pem, const std::array<std::uint8_t, 32>& identity_public_key);

// The first device's name: "HOSTNAME" unchanged when it is set and is text, else /etc/hostname
// without surrounding white space when it is text, else "kuv-server".
std::string local_hostname();
// The same rule over a given variable value (null when unset) and file.
std::string local_hostname(const char* hostname_variable,
                           const std::filesystem::path& hostname_file);

}  // namespace kuv::server
