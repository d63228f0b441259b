#pragma once
// A response body produced over time, such as a server-sent-event stream. The handler makes a
// streamed response, returns its `response` and keeps the `writer`, which it may hand to a thread
// or to a coroutine (spawned on Request::executor()). The connection sends what is written as it
// arrives, over HTTP/1.1 (chunked) or HTTP/2 (DATA frames), and ends the body when the writer is
// closed or its last copy is dropped.
//
// BodyWriter is cheap to copy and safe to use from any thread; copies share one body.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kuv/http/response.hpp"

namespace kuv::http {

struct StreamedResponse;
// A response whose body will come from the returned writer, with the given "content-type".
StreamedResponse stream_response(Status status, std::string_view content_type);

class BodyWriter {
  public:
    BodyWriter() = default;

    // Queues a piece of the body without waiting. False once the client has gone (its connection
    // or stream ended) or the body was closed: the producer should stop then.
    bool write(std::string_view chunk) const;
    // The same, taking over the chunk's buffer when nothing else waits to be sent.
    bool write(std::string&& chunk) const;
    bool write(const char* chunk) const { return write(std::string_view(chunk)); }
    // Ends the body after everything already written.
    void close() const;
    // Ends the body as broken, for a producer that failed part-way: the client sees it cut off
    // (over HTTP/1.1 the connection ends before the last chunk, over HTTP/2 the stream is reset),
    // never as a complete answer. What was written but not yet sent is dropped.
    void abort() const;
    // False once the client has gone or the body was closed.
    bool is_open() const;
    // Bytes written that the connection has not yet taken to send. It takes what it can send now
    // (over HTTP/2, what the peer's windows let through), the rest waits.
    std::size_t waiting() const;
    // Bytes the connection took last and holds until it takes again (it has sent them by then).
    std::size_t held() const;
    // For a producer that paces itself by the client: `f` runs once the connection next takes
    // some of what was written (at once when nothing waits), so that what waits stays bounded
    // while the rest is sent. It runs on the connection's thread and must only hand
    // work elsewhere (it may write). Dropped unrun when the client goes; a later call replaces
    // an earlier one that has not run.
    void when_taken(std::move_only_function<void()> f) const;
    // For a producer that paces itself by what the connection holds: `f` runs once the connection
    // has sent everything it took and asks for more while nothing waits (at once when it already
    // does). The same rules as when_taken otherwise.
    void when_wanted(std::move_only_function<void()> f) const;
    // Keeps `owner` until the connection is done with the body (it has sent the last of it, or the
    // client went and no writer is left): what the producer holds for the client, such as its
    // count against a budget, lasts as long as the body does.
    void keep(std::shared_ptr<const void> owner) const;

  private:
    struct Producer;
    friend StreamedResponse stream_response(Status, std::string_view);
    explicit BodyWriter(std::shared_ptr<Producer> p) : producer_(std::move(p)) {}
    std::shared_ptr<Producer> producer_;
};

struct StreamedResponse {
    Response response;
    BodyWriter writer;
};

}  // namespace kuv::http
