#pragma once
// How an ApiError is answered over HTTP, by every face that answers one (the REST handlers, the
// answers held for their readers, the MCP endpoint's own refusals).
#include "kuv/api/api_error.hpp"
#include "kuv/http/response.hpp"

namespace kuv::api {

// Its status and JSON body; a 503 (a busy database) carries "Retry-After".
http::Response error_response(const ApiError& error);

}  // namespace kuv::api
