#pragma once
// The answer of a handler that has called its operation: the record as JSON, or nothing, with
// the route's status; the operation's error otherwise.
#include "kuv/api/handler.hpp"

namespace kuv::api {

template <class T>
HandlerResult reply(ApiResult<T> result, http::Status status = http::Status::ok) {
    if (!result) return reject(std::move(result.error()));
    return json_reply(*result, status);
}

inline HandlerResult reply_empty(ApiResult<void> result, http::Status status) {
    if (!result) return reject(std::move(result.error()));
    return http::empty_response(status);
}

}  // namespace kuv::api
