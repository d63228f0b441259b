#pragma once
// The framework logs through the program's log (target "kuv_server"), with its filter.
#include <memory>

#include "kuv/platform/log.hpp"

namespace kuv::http::detail {

inline std::shared_ptr<spdlog::logger> logger() {
    return platform::log_for();
}

}  // namespace kuv::http::detail
