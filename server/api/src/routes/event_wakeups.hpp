#pragma once
// Wakes the event sockets of one I/O thread together. A publish marks each socket that has
// something to read, and the first mark since the last walk posts one walk to the thread, which
// ends the wait of every marked socket there: one post per thread and event rather than one per
// socket, and no wake-up crosses threads but that post. Each I/O thread runs an io_context of its
// own, so a socket, its thread's walk and its wait all run on that one thread.
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace kuv::api {

class ThreadWakeups;

// One socket's part: waits for a mark, set from any thread.
class EventWakeup {
  public:
    // Joins the walk of the thread that runs `executor` (the calling one).
    explicit EventWakeup(const boost::asio::any_io_executor& executor);
    ~EventWakeup();
    EventWakeup(const EventWakeup&) = delete;
    EventWakeup& operator=(const EventWakeup&) = delete;

    // What a publisher calls, from any thread: there is something to read. It may outlive the
    // socket.
    std::function<void()> waker() const;
    // On the socket's thread: the mark, cleared; false when there was none.
    bool take_mark() { return mark_->marked.exchange(false); }
    // On the socket's thread: returns once marked (or woken by wake_now), however briefly.
    boost::asio::awaitable<void> wait();
    // On the socket's thread: ends a wait in progress.
    void wake_now() { timer_.cancel(); }

    struct Mark {
        std::atomic<bool> marked{false};
        std::shared_ptr<ThreadWakeups> thread;
    };

  private:
    friend class ThreadWakeups;
    std::shared_ptr<Mark> mark_;
    boost::asio::steady_timer timer_;
};

}  // namespace kuv::api
