#pragma once
// The per-user folder under which the server keeps its data directory. On Windows the roaming
// application-data folder of the Known Folder service; elsewhere "$XDG_DATA_HOME" when it is an
// absolute path, else "$HOME/.local/share". Nothing when the platform names none (the caller then
// uses the current directory). Reads the environment only; safe to call from any thread that is
// not changing the environment at the same time.
#include <filesystem>
#include <optional>

namespace kuv::platform {

std::optional<std::filesystem::path> user_data_folder();

}  // namespace kuv::platform
