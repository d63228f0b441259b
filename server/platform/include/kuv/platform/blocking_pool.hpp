#pragma once
// A pool of threads for blocking work (file I/O), so slow disks never hold up the threads that
// serve requests. `run` hands a function to the pool and waits for its result. Thread-safe.
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

namespace kuv::platform {

class BlockingPool {
  public:
    explicit BlockingPool(std::size_t threads);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void post(std::function<void()> task);

    // Runs `fn` on the pool and waits; nullopt when the task ended without a result.
    template <class F>
    std::optional<std::invoke_result_t<F>> run(F fn) {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto fut = task->get_future();
        post([task] { (*task)(); });
        try {
            return fut.get();
        } catch (...) {
            return std::nullopt;
        }
    }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kuv::platform
