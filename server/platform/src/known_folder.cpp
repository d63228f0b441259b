#include "kuv/platform/known_folder.hpp"

#ifdef _WIN32
// windows.h first: the other two rely on its definitions.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#pragma comment(lib, "shell32.lib")
#pragma comment(lib, "ole32.lib")
#else
#include <cstdlib>
#endif

namespace kuv::platform {

#ifdef _WIN32

std::optional<std::filesystem::path> user_data_folder() {
    PWSTR raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(hr) && raw != nullptr) out = std::filesystem::path(raw);
    CoTaskMemFree(raw);  // owed by the caller even when the call fails
    return out;
}

#else

std::optional<std::filesystem::path> user_data_folder() {
    // A relative XDG_DATA_HOME is invalid by the XDG base-directory rules and is ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr) {
        std::filesystem::path p(xdg);
        if (p.is_absolute()) return p;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return std::filesystem::path(home) / ".local" / "share";
    return std::nullopt;
}

#endif

}  // namespace kuv::platform
