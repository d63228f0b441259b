#pragma once
// The framework logs through the program's "kuv_server" logger, or spdlog's default one when the
// program has not registered it (tests).
#include <memory>

#include <spdlog/spdlog.h>

namespace kuv::http::detail {

inline std::shared_ptr<spdlog::logger> logger() {
    auto l = spdlog::get("kuv_server");
    return l ? l : spdlog::default_logger();
}

}  // namespace kuv::http::detail
