#pragma once
// One stream of an HTTP/2 connection, in the parts its concerns keep: the request being collected
// (Requests), the handler that answers it (Admission) and the answer being sent (Answers); and the
// connection's open streams by id. All of it lives on the connection's thread, except the
// `dropped` flag, which a pool thread reads.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "deadline.hpp"
#include "kuv/http/request.hpp"
#include "kuv/http/router.hpp"
#include "stream_state.hpp"

namespace kuv::http::detail::h2 {

using Clock = Deadline::clock;

// The request as it comes in: its head, and its body held against the flow-control windows.
struct IncomingRequest {
    Request::Message message;
    std::string method, path, authority, cookie;
    std::size_t header_bytes = 0;
    bool head_too_large = false;
    std::size_t body_size = 0;
    bool done = false;
    // Answered (413, 431) before the request ended: the rest of its body is read and dropped (a
    // reset of the stream would make some clients fail the upload before they read the answer).
    bool refused = false;
    // Reset for the pace of its body.
    bool cut = false;
    // The pace of the body: bytes since the end of the head, or since the stream took the
    // upload slot.
    Clock::time_point pace_since = Clock::now();
    std::size_t pace_bytes = 0;
    // Body bytes not yet given back to the connection's window, and to the stream's.
    std::size_t held = 0;
    std::size_t held_stream = 0;
};

// The complete request as its handler gets it, and the route it takes.
struct Handler {
    std::shared_ptr<Request> request;
    Router::Dispatch route;
    // Set when the stream goes, so that its handler, if still queued on the pool, never runs.
    std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
    bool on_pool = false;
};

// The answer being sent: what is left of a body in memory (its own, in `body`, or one shared with
// other answers and kept by `owner`), or of what a stream gave so far.
struct OutgoingAnswer {
    bool answered = false;
    std::string body;
    std::string_view unsent;
    std::shared_ptr<const void> owner;
    bool owned = true;
    std::shared_ptr<StreamState> stream;
    bool stream_finished = false;
    // A file's stream must bring exactly its length.
    std::optional<std::uint64_t> length;
    std::uint64_t streamed = 0;
    // The bytes of the file piece being read for it, counted in the backlog until taken.
    std::size_t reading = 0;
    // Its next piece waits for the backlog to drain.
    bool starved = false;

    // The answer has bytes to send (or, for a file, can always read more): only the peer holds
    // it up.
    bool ready() const {
        return !unsent.empty() || (stream && !stream_finished && (length || stream->waiting() > 0));
    }
};

struct Stream {
    std::int32_t id = 0;
    IncomingRequest in;
    Handler handler;
    OutgoingAnswer out;
};

// The connection's open streams. A stream leaves when the library closes it.
struct Streams {
    std::unordered_map<std::int32_t, std::unique_ptr<Stream>> all;

    Stream* find(std::int32_t id) const {
        auto it = all.find(id);
        return it == all.end() ? nullptr : it->second.get();
    }
};

}  // namespace kuv::http::detail::h2
