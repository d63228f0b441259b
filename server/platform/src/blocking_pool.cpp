#include "kuv/platform/blocking_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "kuv/platform/heap.hpp"
#include "kuv/platform/log.hpp"

namespace kuv::platform {

namespace {

// How long an idle thread keeps its allocator cache: through the gaps of a burst of work, where
// giving it up and taking it again at every task would slow every thread.
constexpr std::chrono::milliseconds kCacheHeld{250};

struct Lane;

// Which pool, if any, the calling thread belongs to, the lane of the task it runs, whether that
// task is background work, and whether it holds nothing now.
thread_local const void* current_pool = nullptr;
thread_local Lane* current_lane = nullptr;
thread_local bool in_background = false;
thread_local bool holding_nothing = false;

void run_task(std::move_only_function<void()>& task) noexcept {
    try {
        task();
    } catch (const std::exception& e) {
        log_for()->error("blocking task failed: {}", e.what());
    } catch (...) {
        log_for()->error("blocking task failed");
    }
}

// A background task that throws is logged and not run again.
BlockingPool::Again run_background(BlockingPool::Background& task) noexcept {
    try {
        return task();
    } catch (const std::exception& e) {
        log_for()->error("background task failed: {}", e.what());
    } catch (...) {
        log_for()->error("background task failed");
    }
    return std::nullopt;
}

// The queues of one key, and how many of its tasks run now.
struct Lane {
    std::string key;
    std::size_t share = 0;
    std::deque<std::move_only_function<void()>> tasks;
    // Its background work, which runs one task at a time beside the share (post_background).
    std::deque<BlockingPool::Background> background;
    // Tasks on a thread, and work done in place, that count in the share.
    std::size_t running = 0;
    bool background_running = false;
    // Tasks on a thread that hold nothing the share protects now (BlockingPool::HoldingNothing).
    std::size_t away = 0;
    bool in_turn = false;  // in `turns`
    // Queued tasks that the share would let start now, and that twice the share would: past
    // its share a lane starts at most as many again, so that one caller's flood keeps few
    // threads running on the cores all callers share. A background task that may start counts
    // in both: it never waits for the share.
    std::size_t within() const { return startable(share) + background_startable(); }
    std::size_t beyond() const { return startable(twice_share()) + background_startable(); }
    std::size_t startable(std::size_t most) const {
        return running >= most ? 0 : std::min(tasks.size(), most - running);
    }
    std::size_t twice_share() const {
        return share > std::numeric_limits<std::size_t>::max() / 2 ? share : 2 * share;
    }
    std::size_t background_startable() const {
        return !background_running && !background.empty() ? 1 : 0;
    }
    std::size_t queued() const { return tasks.size() + background.size(); }
    // What the lane has on threads and in place, its background task included: the measure by
    // which a free thread goes to the lane using least.
    std::size_t load() const { return running + (background_running ? 1 : 0); }
};

}  // namespace

struct BlockingPool::Impl : std::enable_shared_from_this<Impl> {
    using Task = std::move_only_function<void()>;
    using Clock = std::chrono::steady_clock;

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
    std::condition_variable work;   // a task waits, or the pool is ending
    std::condition_variable ended;  // the last thread ended
    // The keyed lanes that hold a task, queued, running or in place; a lane goes with its last.
    std::unordered_map<std::string, std::unique_ptr<Lane>, KeyHash, std::equal_to<>> lanes;
    Lane open;  // tasks of no one caller: no share bounds them
    // The lanes with a queued task, in the order they are served among equals: a lane served
    // goes to the back, so each waits at most one turn of every other with as few running.
    std::deque<Lane*> turns;
    std::size_t queued = 0;      // tasks queued, over all lanes
    std::size_t within = 0;      // of them, those their lane's share would let start now
    std::size_t beyond = 0;      // and those twice the share would
    std::size_t away = 0;        // tasks holding nothing now, over all lanes
    std::size_t on_threads = 0;  // tasks running on the pool's threads
    std::size_t threads = 0;
    // Threads waiting for work. A woken thread still counts until it takes a task, so each
    // queued task is matched by at most one idle thread and never waits on a wake-up that went
    // to a thread another task already claimed.
    std::size_t idle = 0;
    // Threads started that have not yet come to the queue; each will take a task.
    std::size_t fresh = 0;
    // A thread started past the prompt ones waits out the growth pace before it takes work; until
    // it does, no other one starts. Its own condition, so that it never takes a wake-up meant for
    // an idle thread.
    bool starting = false;
    std::condition_variable paced;
    bool ending = false;
    // Background tasks that asked to run again, by when, with their keys. One timer thread,
    // started with the first and ended with the last, queues each when its time comes.
    struct Later {
        std::string key;
        Background task;
    };
    std::multimap<Clock::time_point, Later> later;
    bool timer_on = false;
    std::condition_variable timer;  // a task waits for later, or the pool is ending

    // Tasks on threads that hold what the share protects: all but those that hold nothing.
    std::size_t busy() const { return on_threads - away; }
    // Whether a task past its lane's share may start now: only while the tasks that hold
    // something are under half the prompt threads (one at least), so that one caller's flood
    // holds a few threads and the other half starts at once for other callers.
    bool past_share_may_start() const {
        return ending || busy() < std::max<std::size_t>(1, prompt_threads / 2);
    }
    // Queued tasks a free thread may take now.
    std::size_t takeable() const {
        return ending ? queued : past_share_may_start() ? beyond : within;
    }
    // Under the lock: whether the tasks that wait call for another thread. One within its lane's
    // share does, up to the maximum; past half of it only one whose lane has fewer than its share
    // on threads at all, so that tasks that hold nothing cannot take every thread. One past its
    // share does while it may start and the pool is under half its maximum.
    bool wants_thread() const {
        const std::size_t coming = idle + fresh;
        if (takeable() <= coming || threads == max_threads) return false;
        const bool plenty = threads < max_threads / 2;
        if (plenty && past_share_may_start()) return true;
        if (within <= coming) return false;
        if (plenty) return true;
        return std::ranges::any_of(turns, [](const Lane* l) {
            return (l->startable(l->share) > 0 && l->running + l->away < l->share) ||
                   l->background_startable() > 0;
        });
    }

    // Under the lock: one more thread for the tasks that wait, unless it would start past the
    // prompt ones while one such is on its way. Throws std::system_error when no thread can be
    // started.
    void grow() {
        const bool later = threads - away >= prompt_threads;
        if (later && starting) return;
        std::thread(&Impl::work_loop, shared_from_this(), later).detach();
        ++threads;
        ++fresh;
        starting = later;
    }
    // Under the lock, after a task was queued or one's count went down: a thread for the tasks
    // that wait, when they call for one.
    void serve_waiting() noexcept {
        if (!wants_thread()) return;
        try {
            grow();
        } catch (const std::system_error&) {
            // The threads there are take them.
        }
    }

    // Under the lock, after counts went down: idle threads for the tasks that may start now and
    // could not before.
    void wake(std::size_t takeable_before) {
        if (idle > 0 && takeable() > takeable_before) work.notify_all();
    }

    // A lane's part in the sums below, taken before it changes.
    struct Part {
        std::size_t within, beyond, queued;
    };
    static Part part_of(const Lane& lane) { return {lane.within(), lane.beyond(), lane.queued()}; }
    // The rest, under the lock, keep `queued`, `within`, `beyond` and `turns` true to the lanes.
    void count(Lane& lane, Part before) {
        within = within - before.within + lane.within();
        beyond = beyond - before.beyond + lane.beyond();
        queued = queued - before.queued + lane.queued();
        if (lane.queued() > 0 && !lane.in_turn) {
            turns.push_back(&lane);
            lane.in_turn = true;
        } else if (lane.queued() == 0 && lane.in_turn) {
            std::erase(turns, &lane);
            lane.in_turn = false;
        }
    }
    // Adds `by` (+1 or -1) to what the lane has running.
    void add_running(Lane& lane, int by) {
        const Part before = part_of(lane);
        lane.running = by > 0 ? lane.running + 1 : lane.running - 1;
        count(lane, before);
    }
    void forget_if_done(Lane& lane) {
        if (&lane != &open && lane.load() == 0 && lane.away == 0 && lane.queued() == 0)
            lanes.erase(lanes.find(lane.key));
    }
    Lane& lane_of(std::string_view key) {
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
    struct Taken {
        Lane* lane;
        Task task;
        Background again;  // the background task, when it is one
        bool background;
    };
    // The first task of the waiting lane using least (the first in turn among equals) of those
    // that may start one, now counted as running: one of its own tasks when the share lets one
    // start, else its background task. Only while takeable() > 0.
    Taken take() {
        const bool any = past_share_may_start();
        auto next = turns.end();
        for (auto it = turns.begin(); it != turns.end(); ++it)
            if (((any && (*it)->beyond() > 0) || (*it)->within() > 0 || ending) &&
                (next == turns.end() || (*it)->load() < (*next)->load()))
                next = it;
        Lane* lane = *next;
        turns.erase(next);
        lane->in_turn = false;
        const Part before = part_of(*lane);
        const std::size_t own = lane->startable(any ? lane->twice_share() : lane->share);
        Taken taken{lane, nullptr, nullptr, ending ? lane->tasks.empty() : own == 0};
        if (taken.background) {
            taken.again = std::move(lane->background.front());
            lane->background.pop_front();
            lane->background_running = true;
        } else {
            taken.task = std::move(lane->tasks.front());
            lane->tasks.pop_front();
            ++lane->running;
        }
        ++on_threads;
        count(*lane, before);  // back in turn behind the others
        return taken;
    }
    void finished(Lane& lane, bool background) {
        const std::size_t before = takeable();
        --on_threads;
        if (background) {
            const Part held = part_of(lane);
            lane.background_running = false;
            count(lane, held);
        } else {
            add_running(lane, -1);
        }
        forget_if_done(lane);
        // This thread takes one of them on its next round; any more go to idle ones.
        if (takeable() > before + 1) wake(before + 1);
    }

    // Under the lock: queues the task in its lane, and wakes or starts a thread for it. Throws
    // std::system_error only when no thread exists and none can be started; the task is then
    // not queued, and `task` holds it again.
    template <class T>
    void enqueue(std::string_view key, T&& task) {
        constexpr bool background = std::is_same_v<std::remove_cvref_t<T>, Background>;
        Lane& lane = lane_of(key);
        const Part before = part_of(lane);
        const std::size_t takeable_before = takeable();
        if constexpr (background)
            lane.background.push_back(std::move(task));
        else
            lane.tasks.push_back(std::move(task));
        count(lane, before);
        if (takeable() <= idle) {
            if (takeable() > takeable_before) work.notify_one();
            return;
        }
        if (!wants_thread()) return;  // it waits for the next thread to finish
        try {
            grow();
        } catch (const std::system_error&) {
            // With a thread alive the task runs once that thread is free; with none it never
            // would.
            if (threads == 0) {
                const Part held = part_of(lane);
                if constexpr (background) {
                    task = std::move(lane.background.back());
                    lane.background.pop_back();
                } else {
                    task = std::move(lane.tasks.back());
                    lane.tasks.pop_back();
                }
                count(lane, held);
                forget_if_done(lane);
                throw;
            }
        }
    }

    // Under the lock: the background task of `key` runs again once `wait` has passed.
    void again_after(std::string key, Background task, std::chrono::milliseconds wait) {
        later.emplace(Clock::now() + wait, Later{std::move(key), std::move(task)});
        if (timer_on) {
            timer.notify_one();  // it may be due before the one the timer waits for
            return;
        }
        try {
            std::thread(&Impl::timer_loop, shared_from_this()).detach();
            timer_on = true;
        } catch (const std::system_error&) {
            // It runs when the next one asks to run again, or is dropped when the pool ends.
        }
    }

    // Queues each background task of `later` when its time comes, until none is left or the
    // pool ends; then those not yet due are dropped, outside the lock, and only then is the timer
    // seen to be off: the pool's end waits for what they held to go.
    static void timer_loop(std::shared_ptr<Impl> pool) {
        std::unique_lock lock(pool->mutex);
        for (;;) {
            pool->queue_due(lock);
            auto dropped = std::move(pool->later);
            pool->later.clear();
            if (dropped.empty()) break;
            lock.unlock();
            dropped.clear();
            lock.lock();  // one may have asked to run again meanwhile
        }
        pool->timer_on = false;
        pool->ended.notify_all();
    }

    // Under the lock: queues each task of `later` whose time has come, until none is left or
    // the pool ends.
    void queue_due(std::unique_lock<std::mutex>& lock) {
        while (!ending && !later.empty()) {
            auto first = later.begin();
            if (Clock::now() < first->first) {
                timer.wait_until(lock, first->first);
                continue;
            }
            auto node = later.extract(first);
            try {
                enqueue(node.mapped().key, std::move(node.mapped().task));
            } catch (const std::system_error&) {
                // No thread can start now: the task waits for its time once more.
                later.emplace(Clock::now() + growth_pace, std::move(node.mapped()));
            }
        }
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
            if (pool->takeable() > 0) {
                auto [lane, task, again, background] = pool->take();
                // Tasks still wait with no thread free for them: the pool goes on growing.
                pool->serve_waiting();
                current_lane = lane;  // the lane stays while its task runs
                in_background = background;
                const std::string key = background ? lane->key : std::string();
                lock.unlock();
                Again wait;
                if (background)
                    wait = run_background(again);
                else
                    run_task(task);
                // What the tasks hold is released outside the lock.
                task = nullptr;
                if (!wait) again = nullptr;
                lock.lock();
                current_lane = nullptr;
                in_background = false;
                pool->finished(*lane, background);
                if (wait && !pool->ending) {
                    pool->again_after(key, std::move(again), *wait);
                } else if (wait) {
                    lock.unlock();
                    again = nullptr;  // the pool ends: dropped
                    lock.lock();
                }
                continue;
            }
            if (pool->ending) break;
            ++pool->idle;
            auto wanted = [&] { return pool->takeable() > 0 || pool->ending; };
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
    impl_->timer.notify_all();
    impl_->ended.wait(lock, [&] { return impl_->threads == 0 && !impl_->timer_on; });
}

void BlockingPool::post(std::move_only_function<void()> task) {
    post({}, std::move(task));
}

void BlockingPool::post(std::string_view key, std::move_only_function<void()> task) {
    std::lock_guard lock(impl_->mutex);
    impl_->enqueue(key, std::move(task));
}

void BlockingPool::post_background(std::string_view key, Background task) {
    std::lock_guard lock(impl_->mutex);
    impl_->enqueue(key, std::move(task));
}

bool BlockingPool::post_background_here(std::string_view key, Background task) {
    if (!current_pool) return false;
    // The thread's own work loop holds the pool's state while it runs.
    auto& pool = *static_cast<Impl*>(const_cast<void*>(current_pool));
    {
        std::lock_guard lock(pool.mutex);
        if (!pool.ending) {
            pool.enqueue(key, std::move(task));
            return true;
        }
    }
    task = nullptr;  // what it holds goes outside the lock
    return false;
}

bool BlockingPool::ending_here() {
    if (!current_pool) return false;
    auto& pool = *static_cast<Impl*>(const_cast<void*>(current_pool));
    std::lock_guard lock(pool.mutex);
    return pool.ending;
}

std::optional<BlockingPool::InPlace> BlockingPool::charge_in_place(std::string_view key) {
    std::lock_guard lock(impl_->mutex);
    Lane& lane = impl_->lane_of(key);
    if (lane.running >= lane.share) {
        impl_->forget_if_done(lane);
        return std::nullopt;
    }
    impl_->add_running(lane, +1);
    return InPlace(impl_, &lane);
}

BlockingPool::InPlace::InPlace(InPlace&& other) noexcept
    : pool_(std::move(other.pool_)), lane_(std::exchange(other.lane_, nullptr)) {}

BlockingPool::InPlace::~InPlace() {
    if (!pool_) return;
    auto& pool = *static_cast<Impl*>(pool_.get());
    std::lock_guard lock(pool.mutex);
    Lane& lane = *static_cast<Lane*>(lane_);
    const std::size_t before = pool.takeable();
    pool.add_running(lane, -1);
    pool.forget_if_done(lane);
    pool.wake(before);
    pool.serve_waiting();
}

BlockingPool::HoldingNothing::HoldingNothing() {
    if (!current_lane || holding_nothing || in_background) return;
    auto& pool = *static_cast<Impl*>(const_cast<void*>(current_pool));
    std::lock_guard lock(pool.mutex);
    const std::size_t before = pool.takeable();
    pool.add_running(*current_lane, -1);
    ++current_lane->away;
    ++pool.away;
    pool.wake(before);
    pool.serve_waiting();
    holding_nothing = counted_ = true;
}

BlockingPool::HoldingNothing::~HoldingNothing() {
    if (!counted_) return;
    auto& pool = *static_cast<Impl*>(const_cast<void*>(current_pool));
    std::lock_guard lock(pool.mutex);
    --current_lane->away;
    --pool.away;
    pool.add_running(*current_lane, +1);
    holding_nothing = false;
}

bool BlockingPool::on_pool_thread() const {
    return current_pool == impl_.get();
}

std::string_view BlockingPool::task_key() {
    return current_lane ? std::string_view(current_lane->key) : std::string_view();
}

bool BlockingPool::task_in_background() {
    return in_background;
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->threads;
}

}  // namespace kuv::platform
