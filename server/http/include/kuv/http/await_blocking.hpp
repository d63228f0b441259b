#pragma once
// Blocking work awaited from a connection's coroutine (a WebSocket session, say): the work runs on
// the blocking pool and the coroutine resumes on its own executor, so the connection's thread
// never waits on a database or a file and no pool thread waits for another.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "kuv/platform/blocking_pool.hpp"

namespace kuv::http {

// `fn`'s result, or nullopt when `fn` threw or the pool could not take the task.
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F>>> await_blocking(
    platform::BlockingPool& pool, F fn) {
    namespace asio = boost::asio;
    using R = std::optional<std::invoke_result_t<F>>;
    // Named before the co_await: g++ 12 destroys the captures of a lambda built inside a co_await
    // expression twice.
    auto initiate = [&pool](auto handler, F work) {
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        auto resume = [handler = std::move(handler), guard = std::move(guard)](R r) mutable {
            auto home = guard.get_executor();
            asio::post(home, [handler = std::move(handler), r = std::move(r)]() mutable {
                std::move(handler)(std::move(r));
            });
        };
        // Shared with the task, so that it is still here when the pool refuses the task.
        auto held = std::make_shared<decltype(resume)>(std::move(resume));
        try {
            pool.post([held, work = std::move(work)]() mutable {
                R r;
                try {
                    r.emplace(work());
                } catch (...) {
                }
                (*held)(std::move(r));
            });
        } catch (...) {
            (*held)(std::nullopt);
        }
    };
    R result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        std::move(initiate), asio::use_awaitable, std::move(fn));
    co_return result;
}

}  // namespace kuv::http
