#pragma once
// Reading a whole file, retrying interrupted reads. Failures come back as the errno value; a
// directory is refused with EISDIR, so callers never take one for an empty file.
#include <expected>
#include <filesystem>

#include "kuv/platform/bytes.hpp"

namespace kuv::platform {

std::expected<Bytes, int> read_whole_file(const std::filesystem::path& path);

}  // namespace kuv::platform
