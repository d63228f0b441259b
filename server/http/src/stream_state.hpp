#pragma once
// The shared state between a BodyWriter (producer, any thread) and the connection that sends the
// body (consumer, on the connection's executor). Guarded by one mutex; the consumer is told of new
// data by a callback it attaches, which must only post work (it runs under the lock).
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kuv::http::detail {

class StreamState {
  public:
    // Producer side.
    bool write(std::string_view chunk);
    bool write(std::string&& chunk);
    void close();
    void abort();
    bool is_open() const;
    // True once the producer has closed the body: what is pending is all there is.
    bool closed() const;
    std::size_t waiting() const;
    // What the consumer took last and holds until its next take: 0 once a take found nothing.
    std::size_t held() const;
    // `f` runs once the consumer next takes what is pending (at once when nothing is), on the
    // consumer's thread; dropped unrun when the client goes. One at a time: a new one replaces it.
    void when_taken(std::move_only_function<void()> f);
    // For a producer that makes nothing before it is asked: `f` runs once the consumer wants more
    // than is pending, at its next take() that finds nothing, or at once when its last take()
    // found nothing and nothing was written since. On the consumer's thread, or on the caller's
    // when at once; the same rules as when_taken otherwise.
    void when_wanted(std::move_only_function<void()> f);
    // What the consumer could send at its last take(): a producer that reads on demand need not
    // bring more (HTTP/2: the peer's flow-control windows).
    std::size_t room() const;
    // `owner` lives as long as this state: until both the producer and the consumer let go.
    void keep(std::shared_ptr<const void> owner);

    // Consumer side. `notify` fires once after new data or the close, until the next take().
    void attach(std::function<void()> notify);
    struct Chunk {
        std::string data;
        bool finished = false;  // closed and nothing left after `data`
        bool broken = false;    // the producer aborted: the body must not be ended as complete
    };
    // What is pending, `room` bytes of it at most: the rest waits (HTTP/2: what the peer's
    // windows let through, so that a slow peer's text waits with its producer, which counts it).
    Chunk take(std::size_t room = std::numeric_limits<std::size_t>::max());
    // The client went away: later writes fail and the callback is dropped.
    void abandon();

  private:
    void signal();
    void drop_pending();

    mutable std::mutex mutex_;
    // What waits, as written: each chunk's room goes back once it is taken, so that what waits
    // takes no more than its bytes (a slow peer's partial takes never grow one buffer).
    std::deque<std::string> pending_;
    std::size_t front_from_ = 0;  // taken of pending_.front()
    std::size_t waiting_ = 0;
    std::size_t held_ = 0;
    bool closed_ = false;
    bool broken_ = false;
    bool gone_ = false;
    bool signalled_ = false;
    bool wanted_ = false;  // the last take() found nothing, and nothing came since
    std::size_t room_ = std::numeric_limits<std::size_t>::max();
    std::function<void()> notify_;
    std::move_only_function<void()> taken_;
    std::move_only_function<void()> on_wanted_;
    std::shared_ptr<const void> kept_;
};

}  // namespace kuv::http::detail
