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

// "HOSTNAME" unchanged when set, else /etc/hostname trimmed, else "kuv-server".
std::string local_hostname();

}  // namespace kuv::server
