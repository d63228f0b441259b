// The blocking pool grows while its threads are stuck, past its prompt threads one at a time,
// never past its maximum, runs tasks in order, and lets idle threads go.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kuv/platform/blocking_pool.hpp"

namespace {

using kuv::platform::BlockingPool;
using namespace std::chrono_literals;

// Tasks that hold their thread until released, and a count of those that started. Declared after
// the pool, so that a failed assertion releases the tasks before the pool waits for them; the
// tasks share the state, which outlives whichever ends last. Waits are bounded, so a pool that
// fails to grow fails the test instead of hanging it.
class Blockers {
  public:
    std::move_only_function<void()> task() {
        return [s = state_] {
            std::unique_lock lock(s->mutex);
            ++s->started;
            s->cv.notify_all();
            s->cv.wait_for(lock, 60s, [&] { return s->open; });
        };
    }
    bool wait_started(int n) {
        std::unique_lock lock(state_->mutex);
        return state_->cv.wait_for(lock, 30s, [&] { return state_->started >= n; });
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->open = true;
        state_->cv.notify_all();
    }
    ~Blockers() { release(); }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        int started = 0;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Polls `done` for a bounded time; true as soon as it holds.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

TEST(BlockingPool, GrowsPastTasksThatHoldTheirThreads) {
    BlockingPool pool(512);
    Blockers blockers;
    EXPECT_EQ(pool.threads(), 0u);  // threads start with the work
    for (int i = 0; i < 20; ++i) pool.post(blockers.task());
    ASSERT_TRUE(blockers.wait_started(20));

    std::promise<int> answer;
    auto got = answer.get_future();
    pool.post([&answer] { answer.set_value(42); });
    ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(got.get(), 42);
    EXPECT_EQ(pool.threads(), 21u);
    blockers.release();
}

TEST(BlockingPool, PastItsPromptThreadsOnlyOneMoreIsOnItsWayAtATime) {
    // A pace longer than the test: the thread started past the prompt ones never gets to work.
    BlockingPool pool(512, BlockingPool::kIdleTime, std::chrono::hours(1));
    Blockers blockers;
    const auto prompt = BlockingPool::kPromptThreads;
    for (std::size_t i = 0; i < prompt + 4; ++i) pool.post(blockers.task());
    ASSERT_TRUE(blockers.wait_started(static_cast<int>(prompt)));
    EXPECT_EQ(pool.threads(), prompt + 1);
    blockers.release();
}  // the prompt threads run the rest, and ending the pool ends the wait of the one on its way

TEST(BlockingPool, StopsGrowingAtItsMaximumAndQueuesTheRest) {
    std::mutex mutex;
    std::vector<int> ran;
    {
        BlockingPool pool(3);
        Blockers blockers;
        for (int i = 0; i < 3; ++i) pool.post(blockers.task());
        ASSERT_TRUE(blockers.wait_started(3));
        for (int i = 0; i < 5; ++i) {
            pool.post([&, i] {
                std::lock_guard lock(mutex);
                ran.push_back(i);
            });
        }
        EXPECT_EQ(pool.threads(), 3u);
        {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(ran.empty());  // every thread is held, so nothing queued could run
        }
        blockers.release();
    }  // the destructor runs what is queued before it returns
    EXPECT_EQ(ran.size(), 5u);
}

TEST(BlockingPool, RunsTasksInTheOrderTheyWerePosted) {
    std::vector<int> ran;  // one thread, so no lock is needed
    {
        BlockingPool pool(1);
        Blockers blockers;
        pool.post(blockers.task());
        ASSERT_TRUE(blockers.wait_started(1));
        for (int i = 0; i < 10; ++i) pool.post([&ran, i] { ran.push_back(i); });
        blockers.release();
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(BlockingPool, IdleThreadsEndAndNewWorkStartsThemAgain) {
    BlockingPool pool(8, 20ms);
    Blockers blockers;
    for (int i = 0; i < 4; ++i) pool.post(blockers.task());
    ASSERT_TRUE(blockers.wait_started(4));
    EXPECT_EQ(pool.threads(), 4u);
    blockers.release();
    EXPECT_TRUE(eventually([&] { return pool.threads() == 0; })) << pool.threads();

    EXPECT_EQ(pool.run([] { return 7; }), 7);
}

TEST(BlockingPool, RunOnAPoolThreadRunsInPlace) {
    BlockingPool pool(1);
    EXPECT_FALSE(pool.on_pool_thread());
    // With one thread, waiting for a second task on the pool would never end.
    std::promise<std::optional<bool>> nested;
    auto got = nested.get_future();
    pool.post([&] { nested.set_value(pool.run([&] { return pool.on_pool_thread(); })); });
    ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(got.get(), std::optional<bool>(true));
}

TEST(BlockingPool, AThrowingTaskLeavesThePoolWorking) {
    BlockingPool pool(1);
    pool.post([] { throw std::runtime_error("boom"); });
    EXPECT_EQ(pool.run([] { return 1; }), 1);
    EXPECT_EQ(pool.run([]() -> int { throw std::runtime_error("boom"); }), std::nullopt);
    EXPECT_EQ(pool.threads(), 1u);
}

}  // namespace
