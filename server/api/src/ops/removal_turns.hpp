#pragma once
// The turns of the removals of all callers (ops/removals.cpp): SQLite has one writer, so the
// later steps of every deletion together take one write turn at a time. Each caller's removals
// wait in its own queue, in the order of its deletions, and only the first of each steps; after
// each step the next goes to the next caller that has one, in turn, so that the removals of many
// callers go a step each, round after round, and one caller alone runs its steps back to back
// (on the thread of its task, which keeps the turn while no other caller's removal is ready).
//
// A step is the caller's background work on the blocking pool (platform::BlockingPool::
// post_background, under the caller's key), posted only once it has the turn: it borrows a
// database connection for the step and gives it back once the step has committed, so that a
// removal waiting for its turn, resting, or waiting to be tried again holds no connection and no
// thread (a rest and a wait are the task's `Again`). After a step that wrote rows while others
// met the removals' steps (a read or a writer waited at the write gate within the last
// `removal_yield_ms`) the turn rests for twice the step's time before it passes (none under a
// millisecond), so that their reads mostly find no commit in progress; met by no one, the steps
// go back to back. A removal whose step failed leaves its caller's queue and passes the turn;
// after its wait it queues again behind its caller's others.
//
// When the pool ends, the step running finishes and hands on nothing, and what waits is dropped:
// the removals stay sealed, and the next start takes them up. Thread-safe; held by the AppState,
// and by the tasks of the steps, which never hold the pool.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "kuv/platform/blocking_pool.hpp"
#include "kuv/platform/limits.hpp"
#include "kuv/storage/write_gate.hpp"

namespace kuv::api::ops {

class RemovalTurns : public std::enable_shared_from_this<RemovalTurns> {
  public:
    // What one step of a removal did.
    struct Stepped {
        enum class What { Again, Done, Failed } what;
        // For Failed, the wait before the removal is tried again.
        std::chrono::milliseconds wait{0};
        // The gate of the connection the step ran on, whose waits tell whether others met it.
        const storage::WriteGate* gate = nullptr;
        // Whether its commit wrote rows, and so synced pages while it kept reads out.
        bool wrote = false;
    };
    // A removal in steps: each call runs the next step, on a connection it borrows for the step
    // alone. Called from one thread at a time.
    class Removal {
      public:
        virtual ~Removal() = default;
        virtual Stepped step() = 0;
    };

    // Queues the removal behind the others of `caller` (a blocking-pool key; empty for the
    // server's own), and posts a step on `pool` when the turn is free.
    void add(platform::BlockingPool& pool, const std::string& caller,
             std::shared_ptr<Removal> removal);

  private:
    class Task;
    struct Lane {
        std::deque<std::shared_ptr<Removal>> ready;  // the first steps; failed ones wait apart
    };
    struct Next {
        std::string caller;
        std::shared_ptr<Removal> removal;
    };
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kYield{platform::kDefaultLimits.removal_yield_ms};

    // Under the lock: the first caller's first removal, the turn then taken; none while a step
    // has it or no removal is ready.
    std::optional<Next> take_turn_locked();
    // Queues the removal behind the others of `caller`, then takes the turn if it is free.
    std::optional<Next> queue(const std::string& caller, std::shared_ptr<Removal> removal);
    // For the step of `caller` that holds the turn: its first removal, for the next step, when no
    // other caller has one ready (the turn is kept); none else.
    std::optional<std::shared_ptr<Removal>> keep_turn(const std::string& caller);
    // Takes what the step did into the queues; gives how long the turn rests before it passes.
    std::chrono::milliseconds stepped(const std::string& caller, const Stepped& what,
                                      Clock::duration took);
    // Passes the turn of `caller`, which goes behind the others, to the next caller's removal,
    // posting its step from the pool thread this runs on; when none can be posted (the pool
    // ends), the turn stays free.
    void pass_turn(const std::string& caller);
    // The same for a task of `caller` dropped while it held the turn.
    void dropped(const std::string& caller);
    void ready_again(const std::string& caller, std::shared_ptr<Removal> removal);
    void post_here(Next next);

    std::mutex mu_;
    std::unordered_map<std::string, Lane> lanes_;  // callers with a ready removal
    std::deque<std::string> turns_;                // those callers, the one stepping first
    bool taken_ = false;                           // a step is posted, runs or rests
    // The gate's waits seen after the last step, and when others last met a step; none while no
    // removal is queued, so that waits from before it are not counted.
    std::optional<std::uint64_t> seen_;
    std::optional<Clock::time_point> met_;
};

}  // namespace kuv::api::ops
