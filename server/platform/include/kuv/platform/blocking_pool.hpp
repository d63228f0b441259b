#pragma once
// A pool of threads for blocking work (SQLite, file I/O), so a slow disk or a held database lock
// never holds up the threads that serve connections. It starts with no thread and starts one
// whenever a task arrives and no thread is idle, up to a maximum: at once up to kPromptThreads,
// past them one per growth pace while tasks still wait, so that a burst of short tasks is taken
// by the threads there are instead of starting one each (every thread costs its stack and its
// allocator cache). A thread that finds no work for the idle time ends. So one stalled kind of
// work delays only the tasks that wait on it, until the maximum is reached.
//
// Tasks may name the caller they run for (a key). Each key's tasks wait in a queue of their own
// and run in the order they were posted. A key within its share (`share` tasks running) takes any
// idle thread, so no caller ever waits for its own share alone. Past its share a key starts at
// most as many again (twice the share in all), and only while fewer than half the prompt threads
// are busy (and the pool is under half its maximum, to grow); the rest of its tasks wait even
// with threads idle. That cap is on purpose: the threads run on the cores all callers share, and
// a flood on more threads takes the cores from every other caller's requests, which no queue
// here can give back once they run (bench/pool/README.md measures it). While threads run short,
// a free thread goes to the waiting key with the fewest tasks running (ties served in turn). A
// task that waits on what no share protects (a child process, not the database) says so
// (HoldingNothing): its key does not count it meanwhile. Tasks posted without a key share one
// queue that no share bounds (work of the server's own, and of no one caller).
//
// A key's background work (the later steps of its deletions) waits in a queue of its own beside
// its tasks: one background task of a key runs at a time, the rest behind it in the order they
// were posted. It never counts in the key's share, so the key's own tasks never wait for it, and
// it starts whenever it is first in that queue, as a task within the share does; but it counts
// as one of the key's tasks when a free thread goes to the key using least, so that against
// other keys it is the key's work like any other. Thread-safe.
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "kuv/platform/limits.hpp"

namespace kuv::platform {

class BlockingPool {
  public:
    static constexpr std::chrono::milliseconds kIdleTime{kDefaultLimits.pool_idle_ms};
    static constexpr std::size_t kPromptThreads = kDefaultLimits.pool_prompt_threads;
    static constexpr std::chrono::milliseconds kGrowthPace{kDefaultLimits.pool_growth_ms};
    // The tasks of one key counted running past which its next one waits while another key's
    // does (the row `caller_share` in kuv/platform/limits.hpp says why; settable there).
    static constexpr std::size_t kCallerShare = kDefaultLimits.caller_share;

    // While one lives on a pool thread, the task it runs waits on something no share protects (a
    // child process; it must hold no database connection): its key does not count it running,
    // and a task that waits for a thread gets one as if this one were free. Off the pool's
    // threads, nested, and in background work (which no share counts) it does nothing.
    class HoldingNothing {
      public:
        HoldingNothing();
        ~HoldingNothing();
        HoldingNothing(const HoldingNothing&) = delete;
        HoldingNothing& operator=(const HoldingNothing&) = delete;

      private:
        bool counted_ = false;
    };

    // Work of one key done outside the pool (a short read on a connection's thread), counted
    // running in the key's share while it lives, so that it weighs as a task of the key does.
    class InPlace {
      public:
        InPlace(InPlace&& other) noexcept;
        InPlace& operator=(InPlace&&) = delete;
        ~InPlace();

      private:
        friend class BlockingPool;
        InPlace(std::shared_ptr<void> pool, void* lane) : pool_(std::move(pool)), lane_(lane) {}
        std::shared_ptr<void> pool_;
        void* lane_;
    };

    explicit BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle = kIdleTime,
                          std::chrono::milliseconds growth_pace = kGrowthPace,
                          std::size_t share = kCallerShare);
    // Runs every task still queued, then waits for the threads to end; background tasks waiting
    // to run again are dropped. Must not be called from one of the pool's own threads.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues `task` for no one caller. A task that throws is logged and dropped. Throws
    // std::system_error only when no thread exists and none can be started, so the task could
    // never run.
    void post(std::move_only_function<void()> task);
    // Queues `task` behind the other tasks of `key` (empty: no one caller), the same otherwise.
    // A task must never wait for a later task of its own key: with its share running, that one
    // would wait for it.
    void post(std::string_view key, std::move_only_function<void()> task);
    // What a background task gives when it returns: nothing once its work is done, else how long
    // to wait before it runs again (work that failed for now, as a removal's step on a busy
    // database).
    using Again = std::optional<std::chrono::milliseconds>;
    using Background = std::move_only_function<Again()>;
    // Queues `task` as background work of `key` (above): behind the key's other background
    // tasks, and behind none of its own tasks. One that asks to run again is queued again once
    // its wait has passed, behind what was queued meanwhile, until it is done; one still waiting
    // when the pool ends is dropped. The same otherwise, and one that throws is not run again.
    void post_background(std::string_view key, Background task);
    // From a task on one of a pool's threads: queues `task` on that pool as post_background does,
    // for work that a task hands on without holding the pool (which its holder must never be the
    // last to let go of: the pool would end on one of its own threads). False, and the task
    // dropped, off the pool's threads or once the pool ends, where work handed on waits for the
    // next start as a background task waiting to run again does.
    static bool post_background_here(std::string_view key, Background task);
    // On one of a pool's threads: whether that pool ends, so that a task going on with more work
    // of its own hands it on instead (and so has it dropped). False off the pool's threads.
    static bool ending_here();

    // Runs `fn` on the pool and waits; nullopt when the task ended without a result. Called from
    // one of the pool's own threads it runs `fn` in place: waiting there on another pool thread
    // would tie up two threads for one task, and with every thread busy could wait forever.
    template <class F>
    std::optional<std::invoke_result_t<F>> run(F fn) {
        using R = std::invoke_result_t<F>;
        if (on_pool_thread()) {
            try {
                return fn();
            } catch (...) {
                return std::nullopt;
            }
        }
        std::packaged_task<R()> task(std::move(fn));
        auto fut = task.get_future();
        try {
            post(std::move(task));
            return fut.get();
        } catch (...) {
            return std::nullopt;
        }
    }

    // Counts work of `key` about to run outside the pool; nullopt when the key has its share
    // running already, and the work should be posted under the key instead. An empty key is of
    // no one caller and always counted.
    std::optional<InPlace> charge_in_place(std::string_view key);

    // True on one of this pool's threads.
    bool on_pool_thread() const;
    // On a pool thread, the key of the task it runs (empty for none), so that work the task
    // leaves for later is posted for the same caller; empty elsewhere.
    static std::string_view task_key();
    // On a pool thread, whether the task it runs is background work (post_background); false
    // elsewhere.
    static bool task_in_background();
    // Threads alive now, busy or idle.
    std::size_t threads() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;  // threads share it, so an ending thread never outlives it
};

}  // namespace kuv::platform
