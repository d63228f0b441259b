#pragma once
// The framework logs through the program's log (target "kuv_server"), with its filter.
#include <exception>
#include <memory>

#include "kuv/platform/log.hpp"

namespace kuv::http::detail {

inline std::shared_ptr<spdlog::logger> logger() {
    return platform::log_for();
}

// The completion of every connection's coroutine: what it threw ends that connection only.
inline void log_connection_failure(std::exception_ptr failure) noexcept {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        logger()->error("connection failed: {}", e.what());
    } catch (...) {
        logger()->error("connection failed");
    }
}

}  // namespace kuv::http::detail
