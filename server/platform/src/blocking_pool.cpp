#include "kuv/platform/blocking_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "kuv/platform/heap.hpp"
#include "kuv/platform/log.hpp"

namespace kuv::platform {

namespace {

// How long an idle thread keeps its allocator cache: through the gaps of a burst of work, where
// giving it up and taking it again at every task would slow every thread.
constexpr std::chrono::milliseconds kCacheHeld{250};

// Which pool, if any, the calling thread belongs to, and the key of the task it runs.
thread_local const void* current_pool = nullptr;
thread_local const std::string* current_key = nullptr;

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
    using Task = std::move_only_function<void()>;

    // The queue of one key, and how many of its tasks run now.
    struct Lane {
        std::string key;
        std::size_t share = 0;
        std::deque<Task> tasks;
        std::size_t running = 0;
        bool in_turn = false;  // in `turns`
        // Tasks of this lane that may start now.
        std::size_t startable() const {
            return running >= share ? 0 : std::min(tasks.size(), share - running);
        }
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view k) const {
            return std::hash<std::string_view>{}(k);
        }
    };

    std::size_t max_threads;
    std::size_t share = 1;  // of a keyed lane
    std::size_t prompt_threads;
    std::chrono::milliseconds idle_time;
    std::chrono::milliseconds growth_pace;

    std::mutex mutex;
    std::condition_variable work;   // a task may start, or the pool is ending
    std::condition_variable ended;  // the last thread ended
    // The keyed lanes that hold a task, queued or running; a lane goes with its last task.
    std::unordered_map<std::string, std::unique_ptr<Lane>, KeyHash, std::equal_to<>> lanes;
    Lane open;  // tasks of no one caller: no share bounds them
    // The lanes that may start a task, in the order they are served: a lane served goes to the
    // back, so each waits at most one turn of every other.
    std::deque<Lane*> turns;
    std::size_t ready = 0;  // tasks that may start now, over all lanes
    std::size_t threads = 0;
    // Threads waiting for work. A woken thread still counts until it takes a task, so each ready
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
    // Tasks that may start wait that no thread, idle or on its way, will take.
    bool short_of_threads() const { return ready > idle + fresh; }

    // The rest, under the lock, keep `ready` the sum of the lanes' startable tasks and `turns`
    // the lanes that have one.
    void changed(Lane& lane, std::size_t before) {
        const std::size_t now = lane.startable();
        ready = ready - before + now;
        if (now > 0 && !lane.in_turn) {
            turns.push_back(&lane);
            lane.in_turn = true;
        } else if (now == 0 && lane.in_turn) {
            std::erase(turns, &lane);
            lane.in_turn = false;
        }
    }
    void forget_if_done(Lane& lane) {
        if (&lane != &open && lane.running == 0 && lane.tasks.empty())
            lanes.erase(lanes.find(lane.key));
    }
    Lane& lane_of(std::string_view key, std::size_t share) {
        if (key.empty()) return open;
        auto it = lanes.find(key);
        if (it == lanes.end()) {
            auto lane = std::make_unique<Lane>();
            lane->key = std::string(key);
            lane->share = share;
            it = lanes.emplace(lane->key, std::move(lane)).first;
        }
        return *it->second;
    }
    // The next lane's first task, now counted as running. Only while `ready` > 0.
    std::pair<Lane*, Task> take() {
        Lane* lane = turns.front();
        turns.pop_front();
        lane->in_turn = false;
        const std::size_t before = lane->startable();
        Task task = std::move(lane->tasks.front());
        lane->tasks.pop_front();
        ++lane->running;
        changed(*lane, before);
        return {lane, std::move(task)};
    }
    void finished(Lane& lane) {
        const std::size_t before = lane.startable();
        --lane.running;
        changed(lane, before);
        forget_if_done(lane);
    }

    static void work_loop(std::shared_ptr<Impl> pool, bool later) {
        current_pool = pool.get();
        std::unique_lock lock(pool->mutex);
        if (later) {
            pool->paced.wait_for(lock, pool->growth_pace, [&] { return pool->ending; });
            pool->starting = false;
        }
        --pool->fresh;
        for (;;) {
            if (pool->ready > 0) {
                auto [lane, task] = pool->take();
                // Tasks still wait with no thread free for them: the pool goes on growing.
                if (pool->short_of_threads()) {
                    try {
                        grow(pool);
                    } catch (const std::system_error&) {
                        // This thread and the others take them.
                    }
                }
                current_key = &lane->key;  // the lane stays while its task runs
                lock.unlock();
                run_task(task);
                task = nullptr;  // what the task holds is released outside the lock
                lock.lock();
                current_key = nullptr;
                // A task of this lane held back by its share may start now: this thread takes
                // it, or another lane's, on its next round.
                pool->finished(*lane);
                continue;
            }
            // Tasks held back by their share are taken by the threads that run their lane.
            if (pool->ending) break;
            ++pool->idle;
            auto wanted = [&] { return pool->ready > 0 || pool->ending; };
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
                           std::chrono::milliseconds growth_pace, std::size_t share)
    : impl_(std::make_shared<Impl>()) {
    impl_->max_threads = max_threads == 0 ? 1 : max_threads;
    impl_->share = std::max<std::size_t>(share, 1);
    impl_->open.share = std::numeric_limits<std::size_t>::max();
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
    post({}, std::move(task));
}

void BlockingPool::post(std::string_view key, std::move_only_function<void()> task) {
    std::lock_guard lock(impl_->mutex);
    Impl::Lane& lane = impl_->lane_of(key, impl_->share);
    const std::size_t before = lane.startable();
    lane.tasks.push_back(std::move(task));
    impl_->changed(lane, before);
    // At its share, the lane's own threads take the task as theirs end.
    if (lane.startable() == before) return;
    if (impl_->ready <= impl_->idle) {
        impl_->work.notify_one();
        return;
    }
    if (!impl_->short_of_threads()) return;
    try {
        Impl::grow(impl_);  // at the maximum, it waits for the next thread to finish
    } catch (const std::system_error&) {
        // With a thread alive the task runs once that thread is free; with none it never would.
        if (impl_->threads == 0) {
            const std::size_t held = lane.startable();
            lane.tasks.pop_back();
            impl_->changed(lane, held);
            impl_->forget_if_done(lane);
            throw;
        }
    }
}

bool BlockingPool::on_pool_thread() const {
    return current_pool == impl_.get();
}

std::string_view BlockingPool::task_key() {
    return current_key ? std::string_view(*current_key) : std::string_view();
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->threads;
}

}  // namespace kuv::platform
