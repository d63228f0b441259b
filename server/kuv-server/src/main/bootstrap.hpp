#pragma once
// The first-run bootstrap: registers a local device, identity and "Notes" board once per data
// directory, recorded by the empty marker ".bootstrapped".
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "kuv/api/state.hpp"

namespace kuv::server {

std::expected<void, std::string> bootstrap(const std::filesystem::path& data_dir,
                                           const api::AppState& state,
                                           const std::array<std::uint8_t, 32>& identity_public_key);

// The first device's name: "HOSTNAME" unchanged when it is set and is text, else /etc/hostname
// without surrounding white space when it is text, else "kuv-server".
std::string local_hostname();
// The same rule over a given variable value (null when unset) and file.
std::string local_hostname(const char* hostname_variable,
                           const std::filesystem::path& hostname_file);

}  // namespace kuv::server
