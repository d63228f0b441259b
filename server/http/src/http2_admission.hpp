#pragma once
// What a peer may set going on one connection, and what it may waste.
//
// Work is bounded per connection, not only open streams: a handler counts against the stream limit
// until it has finished, even when the peer has reset its stream, and at most
// ServerOptions::pool_handlers of them run or wait on the blocking pool; the other complete
// requests wait in the connection, where a reset drops them unrun. Handlers start only after the
// bytes just received have been read through, so a HEADERS frame that the peer resets at once
// starts nothing. A peer that keeps resetting streams before their answers begin (or opening
// streams past the limit) more than kWastedStreams times beyond the answers it let begin gets
// GOAWAY(ENHANCE_YOUR_CALM).
//
// Lives on the connection's thread.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "http2_limits.hpp"
#include "http2_stream.hpp"

namespace kuv::http::detail::h2 {

class Admission {
  public:
    // A new stream would pass the stream limit, counting the handlers of streams already gone.
    bool stream_limit_reached(std::size_t open_streams) const {
        return open_streams + orphans_ >= kMaxConcurrentStreams;
    }
    // The peer wasted a stream: true when it has wasted too many and the connection must end.
    [[nodiscard]] bool wasted() { return ++wasted_ >= kWastedStreams; }
    // An answer begins: it makes up for one wasted stream.
    void answer_begins() {
        if (wasted_ > 0) --wasted_;
    }

    // The request is complete; it waits until start_held_back() is called, outside the library's
    // calls, so that a stream reset in the same bytes starts nothing.
    void hold_back(std::int32_t id) { held_back_.push_back(id); }
    bool holds_back() const { return !held_back_.empty(); }
    // Starts the waiting requests in their order while `room()` holds; `start(id)` false leaves
    // one waiting (for a share of the pool).
    template <class Room, class Start>
    void start_held_back(Room room, Start start) {
        for (auto it = held_back_.begin(); it != held_back_.end() && room();) {
            if (start(*it)) {
                it = held_back_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A handler that may block takes one of the connection's `pool_handlers` shares of the pool;
    // false when none is free.
    bool take_pool_share(Handler& h, std::size_t pool_handlers) {
        if (on_pool_ >= pool_handlers) return false;
        ++on_pool_;
        h.on_pool = true;
        return true;
    }
    // A handler on the pool has answered; `h` is null when its stream is gone.
    void pool_handler_done(Handler* h) {
        --on_pool_;
        if (h) {
            h->on_pool = false;
        } else {
            --orphans_;
        }
    }
    // The stream is gone: a handler still queued never runs, one at work keeps its place in the
    // stream limit until it ends.
    void stream_closed(Handler& h) {
        h.dropped->store(true);
        if (h.on_pool) ++orphans_;
    }

  private:
    std::deque<std::int32_t> held_back_;
    // Handlers of this connection on the blocking pool, and of them those whose stream is gone.
    std::size_t on_pool_ = 0;
    std::size_t orphans_ = 0;
    std::size_t wasted_ = 0;
};

}  // namespace kuv::http::detail::h2
