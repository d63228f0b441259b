#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "kuv/platform/process.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kuv::platform {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif

bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return false;
#ifdef _WIN32
    return true;
#else
    return ::access(p.c_str(), X_OK) == 0;
#endif
}

std::vector<std::string> split_list(std::string_view text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(sep, start);
        out.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

std::optional<fs::path> find_executable(std::string_view name) {
    if (name.empty()) return std::nullopt;
#ifdef _WIN32
    const bool has_dir = name.find_first_of("/\\") != std::string_view::npos;
#else
    const bool has_dir = name.find('/') != std::string_view::npos;
#endif
    if (has_dir) {
        fs::path p{std::string(name)};
        if (is_executable_file(p)) return p;
        return std::nullopt;
    }

    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::vector<std::string> suffixes{""};
#ifdef _WIN32
    if (const char* pathext = std::getenv("PATHEXT"); pathext != nullptr)
        for (auto& ext : split_list(pathext, ';'))
            if (!ext.empty()) suffixes.push_back(ext);
#endif
    for (const auto& dir : split_list(path, kListSeparator)) {
        fs::path base = dir.empty() ? fs::path(".") : fs::path(dir);
        for (const auto& suffix : suffixes) {
            fs::path candidate = base / (std::string(name) + suffix);
            if (is_executable_file(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace kuv::platform
