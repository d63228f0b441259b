/*
 * Builders that fill a fresh Response with a status, headers, a body or a file, or with a flag or
 * callable instead of an answer. The text, JSON and HTML ones share with_body() and differ only in
 * content type. Bodies and files come by value and are moved in, so a caller that moves its
 * argument avoids a copy.
 */
#include "kuv/http/response.hpp"

#include <utility>

namespace kuv::http {

namespace {

Response with_body(Status status, std::string_view content_type, std::string body) {
    Response r;
    r.status = status;
    r.headers.set(beast_http::field::content_type, content_type);
    r.body = std::move(body);
    return r;
}

}  // namespace

Response empty_response(Status status) {
    Response r;
    r.status = status;
    return r;
}

Response run_elsewhere() {
    Response r;
    r.elsewhere = true;
    return r;
}

Response run_again_when(RunAgain arrange) {
    Response r;
    // PoolRun::run() moves this callable out and calls it once, so each further wait needs a new
    // response from the handler.
    r.again = std::make_shared<RunAgain>(std::move(arrange));
    return r;
}

Response text_response(Status status, std::string text) {
    return with_body(status, "text/plain; charset=utf-8", std::move(text));
}

Response json_response(Status status, std::string json) {
    return with_body(status, "application/json", std::move(json));
}

Response html_response(Status status, std::string html) {
    return with_body(status, "text/html; charset=utf-8", std::move(html));
}

Response redirect_response(Status status, std::string_view location) {
    Response r;
    r.status = status;
    r.headers.set(beast_http::field::location, location);
    return r;
}

Response file_response(std::string_view content_type, platform::FileAtPath file) {
    Response r;
    r.headers.set(beast_http::field::content_type, content_type);
    r.file = std::make_shared<const platform::FileAtPath>(std::move(file));
    return r;
}

}  // namespace kuv::http
