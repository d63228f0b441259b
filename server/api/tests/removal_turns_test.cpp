// The turns of all callers' removals on a real blocking pool, with removals that only record
// their steps: one step at a time for all callers, a step each in turn between them, a caller's
// removals in the order added; a removal that failed waits apart, holding neither turn nor
// thread; and the pool's end stops the steps after the one that runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kuv/platform/blocking_pool.hpp"
#include "ops/removal_turns.hpp"

namespace kuv::api::ops {
namespace {

using namespace std::chrono_literals;
using Stepped = RemovalTurns::Stepped;

// The steps of all fake removals: their names in the order they ran, and the most that ran at
// once.
struct Steps {
    std::mutex mutex;
    std::vector<std::string> names;
    int running = 0;
    int most = 0;

    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return names;
    }
    bool wait_for(std::size_t count) {
        for (int i = 0; i < 3000; ++i) {
            if (seen().size() >= count) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

// A removal of `steps` steps that records each; `first` (when given) holds its first step until
// it is ready, `fails` makes its first step fail with a wait of an hour.
class Fake final : public RemovalTurns::Removal {
  public:
    Fake(Steps& log, std::string name, int steps, std::shared_future<void> first = {},
         bool fails = false)
        : log_(log),
          name_(std::move(name)),
          left_(steps),
          first_(std::move(first)),
          fails_(fails) {}

    Stepped step() override {
        {
            std::lock_guard lock(log_.mutex);
            log_.most = std::max(log_.most, ++log_.running);
        }
        if (first_.valid()) std::exchange(first_, {}).wait();
        std::this_thread::sleep_for(1ms);  // long enough for a second step to overlap, were one run
        std::lock_guard lock(log_.mutex);
        --log_.running;
        log_.names.push_back(name_);
        if (std::exchange(fails_, false)) return {Stepped::What::Failed, std::chrono::hours(1)};
        return {--left_ > 0 ? Stepped::What::Again : Stepped::What::Done};
    }

  private:
    Steps& log_;
    std::string name_;
    int left_;
    std::shared_future<void> first_;
    bool fails_;
};

// Three callers' removals queued while the first step runs: a step each in turn, caller "a"'s
// second removal only once its first has ended, and never two steps at once.
TEST(RemovalTurns, StepsOfAllCallersGoOneAtATimeInTurn) {
    Steps log;
    std::promise<void> go;
    {
        platform::BlockingPool pool(16);
        auto turns = std::make_shared<RemovalTurns>();
        turns->add(pool, "a", std::make_shared<Fake>(log, "a1", 3, go.get_future().share()));
        turns->add(pool, "a", std::make_shared<Fake>(log, "a2", 1));
        turns->add(pool, "b", std::make_shared<Fake>(log, "b", 1));
        turns->add(pool, "c", std::make_shared<Fake>(log, "c", 3));
        go.set_value();
        ASSERT_TRUE(log.wait_for(8));
    }
    EXPECT_EQ(log.seen(), (std::vector<std::string>{"a1", "b", "c", "a1", "c", "a1", "c", "a2"}));
    EXPECT_EQ(log.most, 1);
}

// A removal whose step failed passes the turn and waits for its next try apart: its caller's
// next removal and another caller's go on and end meanwhile. Still waiting when the pool ends,
// it is dropped.
TEST(RemovalTurns, AFailedRemovalWaitsApartHoldingNoTurn) {
    Steps log;
    std::promise<void> go;
    auto failing = std::make_shared<Fake>(log, "a1", 2, go.get_future().share(), true);
    std::weak_ptr<Fake> held = failing;
    {
        platform::BlockingPool pool(16);
        auto turns = std::make_shared<RemovalTurns>();
        turns->add(pool, "a", std::move(failing));
        turns->add(pool, "a", std::make_shared<Fake>(log, "a2", 2));
        turns->add(pool, "b", std::make_shared<Fake>(log, "b", 2));
        go.set_value();
        ASSERT_TRUE(log.wait_for(5));
        EXPECT_FALSE(held.expired());
    }
    EXPECT_EQ(log.seen(), (std::vector<std::string>{"a1", "b", "a2", "b", "a2"}));
    EXPECT_TRUE(held.expired());
}

// A caller alone steps back to back until the pool ends; then the step that runs is the last.
TEST(RemovalTurns, ThePoolsEndStopsTheStepsAfterTheOneThatRuns) {
    std::atomic<int> steps{0}, after_end{0};
    class Endless final : public RemovalTurns::Removal {
      public:
        Endless(std::atomic<int>& steps, std::atomic<int>& after_end)
            : steps_(steps), after_end_(after_end) {}
        Stepped step() override {
            ++steps_;
            // A step begun once the pool ends counts; a few such end it, so that a fault here
            // fails the test instead of holding the pool's end for ever.
            if (platform::BlockingPool::ending_here() && ++after_end_ >= 5)
                return {Stepped::What::Done};
            std::this_thread::sleep_for(1ms);
            return {Stepped::What::Again};
        }

      private:
        std::atomic<int>& steps_;
        std::atomic<int>& after_end_;
    };
    {
        platform::BlockingPool pool(16);
        auto turns = std::make_shared<RemovalTurns>();
        turns->add(pool, "a", std::make_shared<Endless>(steps, after_end));
        for (int i = 0; i < 3000 && steps < 20; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_GE(steps.load(), 20);
    }
    EXPECT_LE(after_end.load(), 1);
}

}  // namespace
}  // namespace kuv::api::ops
