#pragma once
// A file compiled into the program by the build (cmake/embed.cmake). Each embedding namespace
// defines `const std::vector<EmbeddedFile>& embedded_files();`, in the order the build lists them.
#include <span>
#include <string_view>
#include <vector>

namespace kuv::platform {

struct EmbeddedFile {
    std::string_view name;  // path relative to the embedded folder, "/"-separated
    std::span<const unsigned char> bytes;

    std::string_view text() const {
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }
};

}  // namespace kuv::platform
