/*
 * Writes request log lines at once, or holds them while a HeldRequestLog is open on the thread.
 * `held` points to the innermost open scope, and each scope restores the outer one when it closes,
 * so scopes must close in reverse order on the thread that opened them. log_failed_page does not
 * take part and writes directly.
 */
#include "kuv/api/request_log.hpp"

#include <utility>

#include "kuv/api/api_error.hpp"
#include "kuv/platform/log.hpp"

namespace kuv::api {
namespace {

thread_local HeldRequestLog* held = nullptr;

void write(bool error, const std::string& line) {
    if (error)
        platform::log_for()->error("{}", line);
    else
        platform::log_for()->warn("{}", line);
}

}  // namespace

HeldRequestLog::HeldRequestLog() : outer_(held) {
    held = this;
}

// Lines not kept by now are dropped with the scope; reads_in_place_first relies on this when it
// gives up an attempt that will run elsewhere.
HeldRequestLog::~HeldRequestLog() {
    held = outer_;
}

void HeldRequestLog::keep() {
    // Kept lines pass to the next scope out, if one is open, or to the log.
    for (Line& l : std::exchange(lines_, {})) {
        if (outer_)
            outer_->lines_.push_back(std::move(l));
        else
            write(l.error, l.text);
    }
}

void log_request_line(bool error, std::string line) {
    if (held == nullptr) return write(error, line);
    held->lines_.push_back({error, std::move(line)});
}

void log_legacy_token(const std::string& device_id, const std::string& identity_id) {
    log_request_line(false,
                     "deprecated device JWT used — migrate this client to OAuth (suppress by "
                     "removing --legacy-device-tokens once all clients updated) device_id=" +
                         device_id + " identity_id=" + identity_id);
}

void log_internal_answer(const http::Request& request, std::string_view cause) {
    log_request_line(true, "answered 500 on " + std::string(request.method_name()) + " " +
                               std::string(request.path()) + ": " + std::string(cause));
}

void log_failed_page(std::string_view answer, const ApiError& error) {
    const int status = error.status();
    // 503 has to be tested before the wider range: it logs as a warning, 500 as an error and 404
    // as information.
    const auto level = status == 503   ? spdlog::level::warn
                       : status >= 500 ? spdlog::level::err
                                       : spdlog::level::info;
    platform::log_for()->log(level, "{} ended at a page that failed: {}", answer, error.display());
}

}  // namespace kuv::api
