#include "kuv/platform/blocking_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "kuv/platform/heap.hpp"
#include "kuv/platform/log.hpp"

namespace kuv::platform {

namespace {

// How long an idle thread keeps its allocator cache: through the gaps of a burst of work, where
// giving it up and taking it again at every task would slow every thread.
constexpr std::chrono::milliseconds kCacheHeld{250};

// Which pool, if any, the calling thread belongs to.
thread_local const void* current_pool = nullptr;

void run_task(std::move_only_function<void()>& task) noexcept {
    try {
        task();
    } catch (const std::exception& e) {
        log_for()->error("blocking task failed: {}", e.what());
    } catch (...) {
        log_for()->error("blocking task failed");
    }
}

}  // namespace

struct BlockingPool::Impl {
    std::size_t max_threads;
    std::size_t prompt_threads;
    std::chrono::milliseconds idle_time;
    std::chrono::milliseconds growth_pace;

    std::mutex mutex;
    std::condition_variable work;   // a task was queued, or the pool is ending
    std::condition_variable ended;  // the last thread ended
    std::deque<std::move_only_function<void()>> queue;
    std::size_t threads = 0;
    // Threads waiting for work. A woken thread still counts until it takes a task, so each queued
    // task is matched by at most one idle thread and never waits on a wake-up that went to a
    // thread another task already claimed.
    std::size_t idle = 0;
    // Threads started that have not yet come to the queue; each will take a task.
    std::size_t fresh = 0;
    // A thread started past the prompt ones waits out the growth pace before it takes work; until
    // it does, no other one starts. Its own condition, so that it never takes a wake-up meant for
    // an idle thread.
    bool starting = false;
    std::condition_variable paced;
    bool ending = false;

    // Under the lock: one more thread for the tasks that wait, unless the maximum is reached or
    // one is on its way. Throws std::system_error when no thread can be started.
    static void grow(const std::shared_ptr<Impl>& pool) {
        if (pool->threads == pool->max_threads || pool->starting) return;
        const bool later = pool->threads >= pool->prompt_threads;
        std::thread(&Impl::work_loop, pool, later).detach();
        ++pool->threads;
        ++pool->fresh;
        pool->starting = later;
    }
    // Tasks wait that no thread, idle or on its way, will take.
    bool short_of_threads() const { return queue.size() > idle + fresh; }

    static void work_loop(std::shared_ptr<Impl> pool, bool later) {
        current_pool = pool.get();
        std::unique_lock lock(pool->mutex);
        if (later) {
            pool->paced.wait_for(lock, pool->growth_pace, [&] { return pool->ending; });
            pool->starting = false;
        }
        --pool->fresh;
        for (;;) {
            if (!pool->queue.empty()) {
                auto task = std::move(pool->queue.front());
                pool->queue.pop_front();
                // Tasks still wait with no thread free for them: the pool goes on growing.
                if (pool->short_of_threads()) {
                    try {
                        grow(pool);
                    } catch (const std::system_error&) {
                        // This thread and the others take them.
                    }
                }
                lock.unlock();
                run_task(task);
                task = nullptr;  // what the task holds is released outside the lock
                lock.lock();
                continue;
            }
            if (pool->ending) break;
            ++pool->idle;
            auto wanted = [&] { return !pool->queue.empty() || pool->ending; };
            bool woken = pool->work.wait_for(lock, std::min(pool->idle_time, kCacheHeld), wanted);
            if (!woken && pool->idle_time > kCacheHeld) {
                // Idle past a burst: what this thread cached for its tasks would stay held until
                // it ends. Still counted idle meanwhile, so a task posted now wakes it (the wait
                // looks first) rather than starting another thread.
                lock.unlock();
                suspend_thread_cache();
                lock.lock();
                woken = pool->work.wait_for(lock, pool->idle_time - kCacheHeld, wanted);
                if (woken) {
                    lock.unlock();
                    resume_thread_cache();
                    lock.lock();
                }
            }
            --pool->idle;
            if (!woken) break;  // idle for too long
        }
        // Still under the lock, so the destructor cannot see zero threads while this one still
        // touches the pool.
        if (--pool->threads == 0) pool->ended.notify_all();
    }
};

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle,
                           std::chrono::milliseconds growth_pace)
    : impl_(std::make_shared<Impl>()) {
    impl_->max_threads = max_threads == 0 ? 1 : max_threads;
    impl_->prompt_threads = std::min(impl_->max_threads, kPromptThreads);
    impl_->idle_time = idle;
    impl_->growth_pace = growth_pace;
}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(impl_->mutex);
    impl_->ending = true;
    impl_->work.notify_all();
    impl_->paced.notify_all();
    impl_->ended.wait(lock, [&] { return impl_->threads == 0; });
}

void BlockingPool::post(std::move_only_function<void()> task) {
    std::lock_guard lock(impl_->mutex);
    impl_->queue.push_back(std::move(task));
    if (impl_->queue.size() <= impl_->idle) {
        impl_->work.notify_one();
        return;
    }
    if (!impl_->short_of_threads()) return;
    try {
        Impl::grow(impl_);  // at the maximum, it waits for the next thread to finish
    } catch (const std::system_error&) {
        // With a thread alive the task runs once that thread is free; with none it never would.
        if (impl_->threads == 0) {
            impl_->queue.pop_back();
            throw;
        }
    }
}

bool BlockingPool::on_pool_thread() const {
    return current_pool == impl_.get();
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->threads;
}

}  // namespace kuv::platform
