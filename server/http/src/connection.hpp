#pragma once
// What every connection shares, and the two protocol loops the listener hands a connection to.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "kuv/http/router.hpp"
#include "kuv/http/server.hpp"
#include "kuv/platform/blocking_pool.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::http::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
inline constexpr std::size_t kHeaderLimit = platform::kDefaultLimits.header_limit;

// Counts the pool tasks that still reach into a connection (its request, its executor), from the
// moment they are posted. Stopping the server waits for them; one that starts after the stop
// drops its request unrun.
class PoolTasks {
  public:
    // False once stopping: the task must not be posted.
    bool enter() {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        ++count_;
        return true;
    }
    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }
    // The task touches nothing of the connection's after this.
    void leave() {
        std::lock_guard lock(mutex_);
        // Under the lock, so that stop_and_wait cannot return while this thread still needs us.
        if (--count_ == 0) none_.notify_all();
    }
    void stop_and_wait() {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        none_.wait(lock, [this] { return count_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable none_;
    std::size_t count_ = 0;
    bool stopping_ = false;
};

// Counts the open connections, so that what a burst of them leaves in the heap goes back to the
// system as the burst ends. A burst is a peak of at least kBurst since the last release; while
// one lasts, a release is due each time the count falls to half of its peak since the last one,
// and at last when it reaches zero.
class ConnectionCount {
  public:
    static constexpr std::size_t kBurst = 16;

    void opened() {
        std::lock_guard lock(mutex_);
        peak_ = std::max(peak_, ++open_);
        if (peak_ >= kBurst) bursting_ = true;
    }
    // True when the heap should be released now.
    bool closed() {
        std::lock_guard lock(mutex_);
        --open_;
        if (!bursting_ || (open_ > 0 && open_ > peak_ / 2)) return false;
        peak_ = open_;
        bursting_ = open_ > 0;
        return true;
    }

  private:
    std::mutex mutex_;
    std::size_t open_ = 0;
    std::size_t peak_ = 0;
    bool bursting_ = false;
};

struct ServerContext {
    std::shared_ptr<const Router> router;
    std::shared_ptr<platform::BlockingPool> blocking;
    PoolTasks pool_tasks;
    ConnectionCount connections;
    ConnectionTimeouts timeouts{};
    std::size_t answer_backlog = 0;
    std::size_t pool_handlers = 1;
    std::function<std::string(const Request&)> pool_key;
    TrustedProxies trusted_proxies;
};

// Runs `task` on the blocking pool, counted in ctx.pool_tasks so that stopping the server waits
// for it (a task that would start after the stop is dropped unrun). False when it cannot run:
// the server is stopping, or the pool has no thread and can start none.
bool post_blocking(ServerContext& ctx, std::move_only_function<void()> task);
// The same for the caller of `key` (ServerOptions::pool_key).
bool post_blocking(ServerContext& ctx, std::string_view key, std::move_only_function<void()> task);

// The latest moment at which a request body that began at `since` and has brought `got` bytes
// may still be unfinished: the grace period, or longer as far as the body keeps up the minimum
// average rate. A body trickled in a byte at a time is thus cut off once the grace is over,
// whatever its pauses.
inline std::chrono::steady_clock::time_point pace_deadline(
    std::chrono::milliseconds grace, std::size_t rate, std::chrono::steady_clock::time_point since,
    std::size_t got) {
    if (rate == 0) return std::chrono::steady_clock::time_point::max();
    // Saturates at about 35 years, which no connection lives, so that no count overflows the clock.
    constexpr std::uint64_t kMaxMs = std::uint64_t{1} << 40;
    std::uint64_t seconds = got / rate;
    std::uint64_t ms = seconds >= kMaxMs / 1000
                           ? kMaxMs
                           : seconds * 1000 + static_cast<std::uint64_t>(
                                                  static_cast<double>(got % rate) * 1000 / rate);
    auto earned = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
    return since + std::max<std::chrono::steady_clock::duration>(grace, earned);
}
inline std::chrono::steady_clock::time_point pace_deadline(
    const ConnectionTimeouts& t, std::chrono::steady_clock::time_point since, std::size_t got) {
    return pace_deadline(t.body_grace, t.body_rate, since, got);
}

// 1xx, 204 and 304 answers never carry a body (nor, for 204 and 1xx, a Content-Length).
inline bool bodiless_status(Status s) {
    return beast_http::to_status_class(s) == beast_http::status_class::informational ||
           s == Status::no_content || s == Status::not_modified;
}

// Closing with unread bytes from the peer makes the system reset the connection, and the reset can
// overtake what was sent last (a refusal, a GOAWAY). So a connection that ends on our side stops
// sending, then reads and drops what the peer still sends until the peer closes, or a few bodies'
// worth has come, or the linger time (set by the caller on the connection's deadline) is over.
inline std::chrono::steady_clock::duration linger_time(const ConnectionTimeouts& t) {
    return std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(platform::kDefaultLimits.linger_ms), t.stall);
}
inline asio::awaitable<void> drop_input(tcp::socket& socket) {
    std::array<char, 16384> sink;
    std::size_t dropped = 0;
    while (dropped < 4 * kBodyLimit) {
        auto [ec, got] = co_await socket.async_read_some(asio::buffer(sink), kNoThrow);
        if (ec) break;
        dropped += got;
    }
}

// Runs the matched handler for one request; a handler that throws is logged and answered 500.
Routed route_guarded(const Router::Dispatch& dispatch, Request& request) noexcept;

// Runs `dispatch` on the blocking pool, for the request's caller, and calls `done` with the answer
// on the pool thread; `done`
// must only hand the answer back to the connection. When the pool cannot take the task, `done`
// gets a 503 in place. When `dropped` is set by the time the task starts (the peer went), the
// handler does not run and `done` gets an empty answer.
void run_on_pool(ServerContext& ctx, Router::Dispatch dispatch, Request& request,
                 std::move_only_function<void(Routed)> done,
                 std::shared_ptr<const std::atomic<bool>> dropped = nullptr);

// Routes `request` and calls `done` with the answer: in place for a route that never blocks, else
// on a pool thread. Either way `done` must only hand the answer back to the connection. The
// request must stay untouched by the caller until then.
// A route of short reads is tried in place first; none when it has to run on the pool.
inline std::optional<Routed> routed_in_place(const Router::Dispatch& dispatch, Request& request) {
    if (!dispatch.may_block()) return route_guarded(dispatch, request);
    if (!dispatch.tries_in_place()) return std::nullopt;
    Routed r = route_guarded(dispatch, request);
    if (r.response.elsewhere || r.response.again) return std::nullopt;
    return r;
}

inline void route_then(ServerContext& ctx, Request& request,
                       std::move_only_function<void(Routed)> done) {
    Router::Dispatch dispatch = ctx.router->find(request);
    if (auto here = routed_in_place(dispatch, request)) return done(std::move(*here));
    run_on_pool(ctx, dispatch, request, std::move(done));
}

// The same for a connection's coroutine, which resumes on its own executor.
inline asio::awaitable<Routed> route_request(ServerContext& ctx, Request& request) {
    Router::Dispatch dispatch = ctx.router->find(request);
    if (auto here = routed_in_place(dispatch, request)) co_return std::move(*here);
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Routed)>(
        [&](auto handler) {
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            run_on_pool(ctx, dispatch, request,
                        [handler = std::move(handler), work = std::move(work)](Routed r) mutable {
                            auto home = work.get_executor();
                            asio::post(home,
                                       [handler = std::move(handler), r = std::move(r)]() mutable {
                                           std::move(handler)(std::move(r));
                                       });
                        });
        },
        asio::use_awaitable);
}

// One I/O thread: its io_context (kept running while it has no connection) and the number of
// connections it serves, which the listener reads to choose where the next one goes.
struct IoThread {
    std::atomic<std::size_t> connections{0};  // before io: its connections end with io
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    // Makes the event loop (and its descriptors) now rather than with the first connection, so
    // that what a connection opens is gone when it ends.
    asio::steady_timer reactor{io};
};

// Tells HTTP/2 from HTTP/1.1 by the first bytes and serves the connection to its end; `count`
// was raised for it and is lowered as it ends.
asio::awaitable<void> serve_connection(std::shared_ptr<ServerContext> ctx, tcp::socket socket,
                                       std::atomic<std::size_t>& count);
// `buffer` holds bytes already read from the socket; the first request's head must be complete by
// `head_deadline`.
asio::awaitable<void> serve_http1(std::shared_ptr<ServerContext> ctx, tcp::socket socket,
                                  boost::beast::flat_buffer buffer,
                                  std::chrono::steady_clock::time_point head_deadline);
// `preface` holds the bytes already read (the connection preface and whatever followed it).
asio::awaitable<void> serve_http2(std::shared_ptr<ServerContext> ctx, tcp::socket socket,
                                  std::string preface);

}  // namespace kuv::http::detail
