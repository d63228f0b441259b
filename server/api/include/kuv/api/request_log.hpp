#pragma once
// The log lines of one request: the notice of a legacy device token (WARN) and that of a 500
// answer (ERROR), each written once for the answer the client gets. A route of short reads may
// run twice, in place and then on the pool (reads_in_place.hpp); its first run's lines are held in
// a `HeldRequestLog` and written only when that run's answer is the one sent. Thread-confined: a
// held log belongs to the thread that opened it.
#include <string>
#include <vector>

#include "kuv/http/request.hpp"

namespace kuv::api {

class ApiError;

// Holds the calling thread's request log lines while it lives; `keep()` writes them, otherwise
// they are dropped with it.
class HeldRequestLog {
  public:
    HeldRequestLog();
    ~HeldRequestLog();
    HeldRequestLog(const HeldRequestLog&) = delete;
    HeldRequestLog& operator=(const HeldRequestLog&) = delete;

    void keep();

  private:
    friend void log_request_line(bool error, std::string line);
    struct Line {
        bool error;
        std::string text;
    };
    HeldRequestLog* outer_;
    std::vector<Line> lines_;
};

// Writes the line now, or holds it in the thread's open `HeldRequestLog`.
void log_request_line(bool error, std::string line);

// "deprecated device JWT used ..." for a legacy device token admitted on a request.
void log_legacy_token(const std::string& device_id, const std::string& identity_id);

// The ERROR line of a 500 answer: the method, the path and the cause.
void log_internal_answer(const http::Request& request, std::string_view cause);

// The line of an answer made from pages (`answer` says which) that ended at a page that failed:
// an error where the server failed, a warning for a busy database, and information where the
// answer no longer stands (the caller's access gone with a deletion racing it).
void log_failed_page(std::string_view answer, const ApiError& error);

}  // namespace kuv::api
