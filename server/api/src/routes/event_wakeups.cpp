/*
 * Keeps a list of waiting sockets per thread and ends their waits in batches. An EventWakeup joins
 * the list when built and leaves it when destroyed, both on its own thread, so the list needs no
 * lock; other threads touch only the atomics and the post. A walk leaves the marks set, and they
 * stay so until take_mark clears them.
 */
#include "routes/event_wakeups.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kuv::api {

namespace asio = boost::asio;

class ThreadWakeups : public std::enable_shared_from_this<ThreadWakeups> {
  public:
    explicit ThreadWakeups(asio::any_io_executor executor) : executor_(std::move(executor)) {}

    // The calling thread's, made with its first socket and gone with its last.
    static std::shared_ptr<ThreadWakeups> of(const asio::any_io_executor& executor) {
        thread_local std::weak_ptr<ThreadWakeups> current;
        auto found = current.lock();
        if (found && found->executor_ == executor) return found;
        found = std::make_shared<ThreadWakeups>(executor);
        current = found;
        return found;
    }

    void join(EventWakeup* w) { sockets_.push_back(w); }
    void leave(EventWakeup* w) { std::erase(sockets_, w); }

    // From any thread.
    void schedule() {
        // The exchange yields the old value: of three wakers in a row, the first sees false and
        // posts, the other two see true and return.
        if (walk_due_.exchange(true)) return;
        asio::post(executor_, [self = shared_from_this()] { self->walk(); });
    }

  private:
    // Cancelling queues each wait's completion on this thread, so no socket leaves the list
    // while it is walked.
    void walk() {
        // Cleared before the marks are read, so a waker that marks a socket already passed posts
        // another walk. Cleared after the loop, that wake-up could be lost.
        walk_due_.store(false);
        for (EventWakeup* w : sockets_)
            if (w->mark_->marked.load()) w->timer_.cancel();
    }

    const asio::any_io_executor executor_;
    std::atomic<bool> walk_due_{false};
    std::vector<EventWakeup*> sockets_;  // on the thread only
};

EventWakeup::EventWakeup(const asio::any_io_executor& executor)
    : mark_(std::make_shared<Mark>()), timer_(executor, asio::steady_timer::time_point::max()) {
    mark_->thread = ThreadWakeups::of(executor);
    mark_->thread->join(this);
}

EventWakeup::~EventWakeup() {
    mark_->thread->leave(this);
}

std::function<void()> EventWakeup::waker() const {
    // Holds the mark, not the socket: a call after the socket is gone sets a flag that no listed
    // socket reads.
    return [mark = mark_] {
        mark->marked.store(true);
        mark->thread->schedule();
    };
}

asio::awaitable<void> EventWakeup::wait() {
    // Catches a mark set before the wait began. One set after this check is not missed either, as
    // its walk needs this thread and runs only once the coroutine has suspended.
    if (mark_->marked.load()) co_return;
    boost::system::error_code ec;
    // Cancelling is the normal way out, so its error goes into `ec` instead of being thrown.
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    timer_.expires_at(asio::steady_timer::time_point::max());
}

}  // namespace kuv::api
