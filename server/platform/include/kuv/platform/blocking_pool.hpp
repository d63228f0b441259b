#pragma once
// A pool of threads for blocking work (SQLite, file I/O), so a slow disk or a held database lock
// never holds up the threads that serve connections. It starts with no thread and starts one
// whenever a task arrives and no thread is idle, up to a maximum: at once up to kPromptThreads,
// past them one per growth pace while tasks still wait, so that a burst of short tasks is taken
// by the threads there are instead of starting one each (every thread costs its stack and its
// allocator cache). A thread that finds no work for the idle time ends. Tasks run in the order
// they were posted. So one stalled kind of work delays only the tasks that wait on it, until the
// maximum is reached. Thread-safe.
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

#include "kuv/platform/limits.hpp"

namespace kuv::platform {

class BlockingPool {
  public:
    static constexpr std::chrono::milliseconds kIdleTime{kDefaultLimits.pool_idle_ms};
    static constexpr std::size_t kPromptThreads = kDefaultLimits.pool_prompt_threads;
    static constexpr std::chrono::milliseconds kGrowthPace{kDefaultLimits.pool_growth_ms};

    explicit BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle = kIdleTime,
                          std::chrono::milliseconds growth_pace = kGrowthPace);
    // Runs every task still queued, then waits for the threads to end. Must not be called from
    // one of the pool's own threads.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues `task`. A task that throws is logged and dropped. Throws std::system_error only when
    // no thread exists and none can be started, so the task could never run.
    void post(std::move_only_function<void()> task);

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

    // True on one of this pool's threads.
    bool on_pool_thread() const;
    // Threads alive now, busy or idle.
    std::size_t threads() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;  // threads share it, so an ending thread never outlives it
};

}  // namespace kuv::platform
