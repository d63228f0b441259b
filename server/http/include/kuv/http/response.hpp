#pragma once
// One HTTP answer, the same for HTTP/1.1 and HTTP/2: status, headers and either a whole body or a
// body streamed over time (see body_stream.hpp). A plain value; the connection that writes it adds
// Content-Length or chunking itself, and never writes a body in answer to HEAD.
#include <memory>
#include <string>
#include <string_view>

#include "kuv/http/request.hpp"

namespace kuv::http {

namespace detail {
class StreamState;
}

struct Response {
    Status status = Status::ok;
    Headers headers;
    std::string body;
    // Set by stream_response(): the body is what the paired BodyWriter writes, until it closes.
    std::shared_ptr<detail::StreamState> stream;
};

Response empty_response(Status status);
// "content-type: text/plain; charset=utf-8"
Response text_response(Status status, std::string text);
// "content-type: application/json"
Response json_response(Status status, std::string json);
// "content-type: text/html; charset=utf-8"
Response html_response(Status status, std::string html);
// An empty answer with the "location" header, for 301, 302, 303, 307 or 308.
Response redirect_response(Status status, std::string_view location);

}  // namespace kuv::http
