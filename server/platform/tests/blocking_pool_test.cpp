// The blocking pool grows while its threads are stuck, past its prompt threads one at a time,
// never past its maximum, runs tasks in order, and lets idle threads go. A key takes what is
// idle; a free thread goes to the waiting key with the fewest running, keys with as few served in
// turn; past its share a key grows the pool only a little, and what holds nothing or runs in
// place is counted accordingly. A key's background work runs a task at a time beside its share,
// and again after a wait when it asks to; a task hands work on to its own pool until that ends.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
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
    int started() {
        std::lock_guard lock(state_->mutex);
        return state_->started;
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

// Background work done in one run.
BlockingPool::Background once(std::move_only_function<void()> task) {
    return [task = std::move(task)]() mutable -> BlockingPool::Again {
        task();
        return std::nullopt;
    };
}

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

TEST(BlockingPoolShare, AKeyAloneStartsTwiceItsShareAndNoMoreWithThreadsIdle) {
    BlockingPool pool(64, BlockingPool::kIdleTime, BlockingPool::kGrowthPace, 2);
    // Past its share of 2 a key starts as many again, and no more: its flood stays off the cores
    // other callers need, while the pool could start many more threads.
    const int few = 4;
    Blockers flood;
    for (int i = 0; i < few; ++i) pool.post("flood", flood.task());
    ASSERT_TRUE(flood.wait_started(few));  // nothing else waits: it takes more than its share

    for (int i = 0; i < 20; ++i) pool.post("flood", flood.task());
    Blockers other;
    std::string key;
    pool.post("other", [&key, task = other.task()]() mutable {
        key = BlockingPool::task_key();
        task();
    });
    ASSERT_TRUE(other.wait_started(1));
    EXPECT_EQ(key, "other");
    EXPECT_EQ(flood.started(), few);  // the rest of the flood waits for the threads it has
    EXPECT_EQ(pool.threads(), static_cast<std::size_t>(few) + 1);
    other.release();
    flood.release();
    EXPECT_TRUE(flood.wait_started(few + 20));  // all of the flood runs in the end
}

TEST(BlockingPoolShare, AFreeThreadGoesToTheWaitingKeyWithTheFewestRunning) {
    std::vector<std::string> ran;  // the last free thread runs them, so no lock is needed
    {
        BlockingPool pool(2, BlockingPool::kIdleTime, BlockingPool::kGrowthPace, 2);
        Blockers held, freed;
        pool.post("a", held.task());
        pool.post("a", freed.task());
        ASSERT_TRUE(held.wait_started(1));
        ASSERT_TRUE(freed.wait_started(1));
        pool.post("a", [&ran] { ran.push_back("a"); });  // first in, but "a" has one running
        pool.post("b", [&ran] { ran.push_back("b"); });
        freed.release();
        ASSERT_TRUE(eventually([&] { return pool.run([&] { return ran.size(); }) == 2u; }));
        EXPECT_EQ(ran, (std::vector<std::string>{"b", "a"}));
        held.release();
    }
}

TEST(BlockingPoolShare, KeysAreServedInTurnAndEachKeyInItsOwnOrder) {
    std::vector<std::string> ran;  // one thread, so no lock is needed
    {
        BlockingPool pool(1, BlockingPool::kIdleTime, BlockingPool::kGrowthPace, 1);
        Blockers blockers;
        pool.post(blockers.task());
        ASSERT_TRUE(blockers.wait_started(1));
        for (int i = 0; i < 6; ++i)
            pool.post("a", [&ran, i] { ran.push_back("a" + std::to_string(i)); });
        pool.post("b", [&ran] { ran.push_back("b0"); });
        pool.post("b", [&ran] { ran.push_back("b1"); });
        pool.post([&ran] { ran.push_back("open"); });
        blockers.release();
    }
    EXPECT_EQ(ran,
              (std::vector<std::string>{"a0", "b0", "open", "a1", "b1", "a2", "a3", "a4", "a5"}));
}

TEST(BlockingPoolShare, TasksOfManyKeysPostedAtOnceAllRun) {
    constexpr int kKeys = 5, kPerKey = 200;
    std::atomic<int> done{0};
    {
        BlockingPool pool(32, BlockingPool::kIdleTime, 1ms, 3);
        std::vector<std::thread> posters;
        for (int k = 0; k < kKeys; ++k) {
            posters.emplace_back([&, k] {
                for (int i = 0; i < kPerKey; ++i) {
                    pool.post("key" + std::to_string(k), [&] {
                        std::this_thread::yield();
                        ++done;
                    });
                }
            });
        }
        for (auto& t : posters) t.join();
    }  // the destructor runs what is still queued
    EXPECT_EQ(done.load(), kKeys * kPerKey);
}

// A task that waits on what no share protects leaves its key's share to its other tasks, and
// its thread counts as free for growing: many more than the share, and than the prompt threads,
// run at once, and another task of the key still starts beside them.
TEST(BlockingPoolShare, TasksHoldingNothingLeaveTheirKeysShareAndThreadsToOthers) {
    BlockingPool pool(512, BlockingPool::kIdleTime, BlockingPool::kGrowthPace, 2);
    const int many = static_cast<int>(BlockingPool::kPromptThreads) * 4;
    Blockers away;
    for (int i = 0; i < many; ++i) {
        pool.post("a", [task = away.task()]() mutable {
            BlockingPool::HoldingNothing waiting;
            task();
        });
    }
    ASSERT_TRUE(away.wait_started(many));
    EXPECT_EQ(pool.run([] { return 1; }), 1);
    std::promise<void> own;
    auto got = own.get_future();
    pool.post("a", [&own] { own.set_value(); });
    EXPECT_EQ(got.wait_for(30s), std::future_status::ready);
    away.release();
}

// Work in place counts in its key's share: past it the key is refused; and it counts for which
// key a free thread goes to.
TEST(BlockingPoolShare, WorkInPlaceCountsInItsKeysShare) {
    std::vector<std::string> ran;
    BlockingPool pool(1, BlockingPool::kIdleTime, BlockingPool::kGrowthPace, 2);
    {
        auto first = pool.charge_in_place("a");
        auto second = pool.charge_in_place("a");
        ASSERT_TRUE(first && second);
        EXPECT_FALSE(pool.charge_in_place("a"));
        EXPECT_TRUE(pool.charge_in_place("b"));
        EXPECT_TRUE(pool.charge_in_place(""));  // no one caller: no share

        Blockers blocker;
        pool.post(blocker.task());
        ASSERT_TRUE(blocker.wait_started(1));
        pool.post("a", [&ran] { ran.push_back("a"); });
        pool.post("b", [&ran] { ran.push_back("b"); });
        blocker.release();
        ASSERT_TRUE(eventually([&] { return pool.run([&] { return ran.size(); }) == 2u; }));
        EXPECT_EQ(ran, (std::vector<std::string>{"b", "a"}));
    }  // both charges of "a" end
    EXPECT_TRUE(pool.charge_in_place("a"));
}

// A key's background work runs one task at a time, in the order posted, beside the key's own
// tasks: with its background task holding a thread, the key's tasks up to twice its share still
// start, and none of its later background tasks does until the first ends.
TEST(BlockingPoolBackground, RunsOneTaskAtATimeAndHoldsNoneOfItsKeysTasks) {
    std::mutex ran_mutex;  // the background tasks write it, the test's own thread reads it
    std::vector<int> ran;
    const auto ran_now = [&] {
        std::lock_guard lock(ran_mutex);
        return ran;
    };
    {
        BlockingPool pool(64, BlockingPool::kIdleTime, BlockingPool::kGrowthPace, 1);
        Blockers removal, own;
        std::atomic<bool> in_background{false};
        pool.post_background("a", once([&in_background, task = removal.task()]() mutable {
                                 in_background = BlockingPool::task_in_background();
                                 task();
                             }));
        ASSERT_TRUE(removal.wait_started(1));
        for (int i = 0; i < 3; ++i)
            pool.post_background("a", once([&ran, &ran_mutex, i] {
                                     std::lock_guard lock(ran_mutex);
                                     ran.push_back(i);
                                 }));
        pool.post("a", own.task());
        pool.post("a", own.task());
        ASSERT_TRUE(own.wait_started(2));
        EXPECT_TRUE(in_background);
        EXPECT_TRUE(ran_now().empty());
        removal.release();
        ASSERT_TRUE(eventually([&] { return ran_now().size() == 3u; }));
        EXPECT_EQ(ran_now(), (std::vector<int>{0, 1, 2}));
        own.release();
    }
    EXPECT_FALSE(BlockingPool::task_in_background());  // off the pool
}

// Against other keys a background task counts as one of its key's: a free thread goes to the
// waiting key that has nothing running before the key whose background task runs.
TEST(BlockingPoolBackground, CountsAsItsKeysWorkWhenAFreeThreadIsShared) {
    std::vector<std::string> ran;  // the last free thread runs them, so no lock is needed
    {
        BlockingPool pool(2, BlockingPool::kIdleTime, BlockingPool::kGrowthPace, 2);
        Blockers removal, freed;
        pool.post_background("a", once(removal.task()));
        pool.post("x", freed.task());
        ASSERT_TRUE(removal.wait_started(1));
        ASSERT_TRUE(freed.wait_started(1));
        pool.post("a", [&ran] { ran.push_back("a"); });  // first in
        pool.post("b", [&ran] { ran.push_back("b"); });
        freed.release();
        ASSERT_TRUE(eventually([&] { return pool.run([&] { return ran.size(); }) == 2u; }));
        EXPECT_EQ(ran, (std::vector<std::string>{"b", "a"}));
        removal.release();
    }
}

// Background work that asks to run again runs again once its wait has passed, behind the key's
// background work queued meanwhile, until it is done; one still waiting when the pool ends is
// dropped with what it holds.
TEST(BlockingPoolBackground, RunsAgainAfterItsWaitAndIsDroppedWhenThePoolEnds) {
    std::mutex mutex;
    std::vector<std::string> ran;
    auto record = [&](std::string what) {
        std::lock_guard lock(mutex);
        ran.push_back(std::move(what));
    };
    auto seen = [&] {
        std::lock_guard lock(mutex);
        return ran;
    };
    auto held = std::make_shared<int>(0);
    {
        BlockingPool pool(8);
        pool.post_background("a", [&, tries = 0]() mutable -> BlockingPool::Again {
            record("try " + std::to_string(++tries));
            if (tries < 3) return 300ms;
            return std::nullopt;
        });
        ASSERT_TRUE(eventually([&] { return !seen().empty(); }));
        pool.post_background("a", once([&] { record("other"); }));
        ASSERT_TRUE(eventually([&] { return seen().size() == 4u; }));
        EXPECT_EQ(seen(), (std::vector<std::string>{"try 1", "other", "try 2", "try 3"}));

        pool.post_background("a", [&, keep = held]() -> BlockingPool::Again {
            record("waits");
            return std::chrono::hours(1);
        });
        ASSERT_TRUE(eventually([&] { return seen().size() == 5u; }));
        EXPECT_EQ(held.use_count(), 2);
    }
    EXPECT_EQ(held.use_count(), 1);
}

// Work a background task hands on from its thread runs on that pool, under the key it names;
// once the pool ends, the task sees it and what it hands on is refused and dropped with what it
// holds. Off the pool's threads nothing is handed on.
TEST(BlockingPoolBackground, WorkHandedOnFromAPoolThreadRunsThereUntilThePoolEnds) {
    EXPECT_FALSE(BlockingPool::post_background_here("a", once([] {})));
    EXPECT_FALSE(BlockingPool::ending_here());
    std::promise<std::string> handed_on;
    std::promise<void> running;
    std::atomic<bool> saw_end{false}, refused{false};
    auto held = std::make_shared<int>(0);
    {
        BlockingPool pool(8);
        pool.post_background(
            "a", once([&] {
                (void)BlockingPool::post_background_here(
                    "b", once([&] { handed_on.set_value(std::string(BlockingPool::task_key())); }));
            }));
        auto key = handed_on.get_future();
        ASSERT_EQ(key.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(key.get(), "b");

        pool.post_background("a", once([&] {
                                 running.set_value();
                                 saw_end = eventually([] { return BlockingPool::ending_here(); });
                                 refused = !BlockingPool::post_background_here(
                                     "a", once([keep = held] {}));
                             }));
        ASSERT_EQ(running.get_future().wait_for(30s), std::future_status::ready);
        EXPECT_FALSE(BlockingPool::ending_here());  // off the pool
    }                                               // the pool ends while the task runs
    EXPECT_TRUE(saw_end);
    EXPECT_TRUE(refused);
    EXPECT_EQ(held.use_count(), 1);
}

TEST(BlockingPoolShare, EndingThePoolRunsEveryQueuedTask) {
    std::atomic<int> done{0};
    {
        BlockingPool pool(8, BlockingPool::kIdleTime, BlockingPool::kGrowthPace, 1);
        Blockers blockers;
        pool.post("a", blockers.task());
        ASSERT_TRUE(blockers.wait_started(1));
        for (int i = 0; i < 30; ++i) pool.post("a", [&done] { ++done; });
    }  // the blocker is released first (declared after the pool), then the pool ends
    EXPECT_EQ(done.load(), 30);
    EXPECT_EQ(BlockingPool::task_key(), "");  // off the pool
}

}  // namespace
