#pragma once
// The process log: one line per event on standard output (UTC time, level, target, message with
// name=value fields), coloured unless NO_COLOR is non-empty, filtered by comma-separated
// directives ("info", "kuv_server=debug"). Without directives only errors pass.
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>

namespace kuv::platform {

// The program's own events use this target.
inline constexpr std::string_view kLogTarget = "kuv_server";

// Installs the process-wide log once; false when one is already installed. Directives that do
// not parse are skipped with a note on standard error.
bool install_log(std::string_view directives, bool color);

// The logger of a target, made on first use with the installed sink and filter. Before
// install_log it logs nothing.
std::shared_ptr<spdlog::logger> log_for(std::string_view target = kLogTarget);

}  // namespace kuv::platform
