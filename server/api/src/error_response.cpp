#include "kuv/api/error_response.hpp"

#include <chrono>
#include <string>

namespace kuv::api {
namespace {

// What a client that met a busy database is told to wait before it repeats the request, in
// seconds: about the time a long write holds the database.
constexpr std::chrono::seconds kBusyRetryAfter{2};

}  // namespace

http::Response error_response(const ApiError& error) {
    auto r = http::json_response(static_cast<http::Status>(error.status()), error.body_json());
    if (r.status == http::Status::service_unavailable)
        r.headers.set(http::beast_http::field::retry_after,
                      std::to_string(kBusyRetryAfter.count()));
    return r;
}

}  // namespace kuv::api
