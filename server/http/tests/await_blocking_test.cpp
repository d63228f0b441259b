// Blocking work awaited from a coroutine runs on the pool, never on the coroutine's thread, and
// the coroutine resumes on its own executor; a failure is an empty result, not an exception.
#include "kuv/http/await_blocking.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace kuv::http {
namespace {

namespace asio = boost::asio;

TEST(AwaitBlocking, RunsOnThePoolAndResumesOnTheCoroutinesThread) {
    platform::BlockingPool pool(2);
    asio::io_context io;
    // The pool task waits for a signal that only the coroutine's thread can give: were that
    // thread held waiting for the task, the signal would never come.
    std::promise<void> signal;
    auto signalled = signal.get_future().share();
    bool ran_on_pool = false, resumed_home = false;
    std::optional<bool> got;
    auto coroutine = [&]() -> asio::awaitable<void> {
        auto work = [&] {
            ran_on_pool = pool.on_pool_thread();
            return signalled.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        };
        got = co_await await_blocking(pool, std::move(work));
        resumed_home = io.get_executor().running_in_this_thread();
    };
    asio::co_spawn(io, coroutine, asio::detached);
    asio::post(io, [&] { signal.set_value(); });
    io.run();
    EXPECT_TRUE(ran_on_pool);
    EXPECT_TRUE(resumed_home);
    EXPECT_EQ(got, std::optional<bool>(true));
}

TEST(AwaitBlocking, AThrowingTaskGivesNoResult) {
    platform::BlockingPool pool(1);
    asio::io_context io;
    std::optional<int> got = 1;
    auto coroutine = [&]() -> asio::awaitable<void> {
        auto work = []() -> int { throw std::runtime_error("boom"); };
        got = co_await await_blocking(pool, std::move(work));
    };
    asio::co_spawn(io, coroutine, asio::detached);
    io.run();
    EXPECT_EQ(got, std::nullopt);
}

}  // namespace
}  // namespace kuv::http
