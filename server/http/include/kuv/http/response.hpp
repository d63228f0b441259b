#pragma once
// One HTTP answer, the same for HTTP/1.1 and HTTP/2: status, headers and a body, which is one of
//
// - bytes the answer owns (`body`);
// - bytes it shares with other answers (`shared`: compiled into the program, or held by their
//   owner), sent without a copy;
// - a file read in pieces as the peer takes them (`file`), so that a large answer is never held
//   whole;
// - a body streamed over time (`stream`, see body_stream.hpp).
//
// A plain value; the connection that writes it adds Content-Length or chunking itself, and never
// writes a body in answer to HEAD.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kuv/http/request.hpp"
#include "kuv/platform/file_read.hpp"

namespace kuv::http {

namespace detail {
class StreamState;
}

// Bytes that stay valid while `owner` lives; with no owner, for the whole run of the program.
struct SharedBody {
    std::string_view bytes;
    std::shared_ptr<const void> owner;
};

// What a handler that cannot answer yet arranges: `arrange(resume)` keeps `resume` and calls it
// once, from any thread, when the handler is to run again on the blocking pool.
using RunAgain = std::move_only_function<void(std::move_only_function<void()> resume)>;

struct Response {
    Status status = Status::ok;
    Headers headers;
    std::string body;
    // When set, the body instead of `body`.
    std::optional<SharedBody> shared;
    // When set, the body instead of `body`: the whole file, as it was when looked at.
    std::shared_ptr<const platform::FileAtPath> file;
    // Set by stream_response(): the body is what the paired BodyWriter writes, until it closes.
    std::shared_ptr<detail::StreamState> stream;
    // Set by run_elsewhere(): no answer; the handler runs again on the blocking pool.
    bool elsewhere = false;
    // Set by run_again_when(): no answer yet; the handler runs again once its wait is over.
    std::shared_ptr<RunAgain> again;

    // The bytes of a body held in memory (owned or shared); empty for a file or a stream.
    std::string_view whole_body() const { return shared ? shared->bytes : std::string_view(body); }
};

Response empty_response(Status status);
// A handler of short reads run in place that would have waited (router.hpp).
Response run_elsewhere();
// A handler that waits for something no pool task of its own may give back, without holding a
// pool thread meanwhile: it runs again on the blocking pool, for the same caller, once `arrange`
// resumes it (so it must have changed nothing by then). Request::waiting_since() tells it when
// it first asked.
Response run_again_when(RunAgain arrange);
// "content-type: text/plain; charset=utf-8"
Response text_response(Status status, std::string text);
// "content-type: application/json"
Response json_response(Status status, std::string json);
// "content-type: text/html; charset=utf-8"
Response html_response(Status status, std::string html);
// An empty answer with the "location" header, for 301, 302, 303, 307 or 308.
Response redirect_response(Status status, std::string_view location);
// 200 with the given "content-type" and the file's content as its body.
Response file_response(std::string_view content_type, platform::FileAtPath file);

}  // namespace kuv::http
