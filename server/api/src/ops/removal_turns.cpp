#include "ops/removal_turns.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace kuv::api::ops {

// One removal's step as background work of its caller, holding the turn from the moment it is
// made; after the step it rests (keeping the turn) or waits to be tried again (having passed
// it), each an `Again`. Dropped while it holds the turn (it threw, it was refused or the pool
// ended), it passes the turn on, so that the turns never stop at a task that is gone.
class RemovalTurns::Task {
  public:
    Task(std::shared_ptr<RemovalTurns> turns, Next next)
        : turns_(std::move(turns)),
          caller_(std::move(next.caller)),
          removal_(std::move(next.removal)) {}
    Task(Task&& other) noexcept
        : turns_(std::move(other.turns_)),
          caller_(std::move(other.caller_)),
          removal_(std::move(other.removal_)),
          then_(other.then_),
          holds_turn_(std::exchange(other.holds_turn_, false)) {}
    Task& operator=(Task&&) = delete;
    ~Task() {
        if (holds_turn_) turns_->dropped(caller_);
    }

    platform::BlockingPool::Again operator()() {
        switch (then_) {
            case Then::Pass:
                if (!keep_turn()) {
                    pass();
                    return std::nullopt;
                }
                then_ = Then::Step;
                [[fallthrough]];
            case Then::Step:
                for (;;) {
                    const auto started = Clock::now();
                    const Stepped what = removal_->step();
                    const auto rest = turns_->stepped(caller_, what, Clock::now() - started);
                    if (what.what == Stepped::What::Failed) {
                        then_ = Then::Retry;
                        pass();
                        return what.wait;
                    }
                    if (rest.count() > 0) {
                        then_ = Then::Pass;
                        return rest;
                    }
                    if (!keep_turn()) {
                        pass();
                        return std::nullopt;
                    }
                }
            case Then::Retry:
                turns_->ready_again(caller_, std::move(removal_));
                return std::nullopt;
        }
        return std::nullopt;
    }

  private:
    enum class Then { Step, Pass, Retry };
    void pass() {
        holds_turn_ = false;
        turns_->pass_turn(caller_);
    }
    // The next turn, when it is this caller's again (no other's removal waits), taken here: the
    // next step runs on this thread without being handed on. Not once the pool ends.
    bool keep_turn() {
        if (platform::BlockingPool::ending_here()) return false;
        auto next = turns_->keep_turn(caller_);
        if (!next) return false;
        removal_ = std::move(*next);
        return true;
    }

    std::shared_ptr<RemovalTurns> turns_;
    std::string caller_;
    std::shared_ptr<Removal> removal_;
    Then then_ = Then::Step;
    bool holds_turn_ = true;
};

void RemovalTurns::add(platform::BlockingPool& pool, const std::string& caller,
                       std::shared_ptr<Removal> removal) {
    auto next = queue(caller, std::move(removal));
    if (!next) return;
    try {
        pool.post_background(next->caller, Task(shared_from_this(), std::move(*next)));
    } catch (const std::system_error&) {
        // No thread could start: the task, dropped, passed the turn on, and the removals wait
        // for the next deletion or start.
    }
}

std::optional<RemovalTurns::Next> RemovalTurns::take_turn_locked() {
    if (taken_ || turns_.empty()) return std::nullopt;
    // The caller stays first while its step runs, so that callers that come meanwhile queue
    // behind it and go before its next step.
    const std::string& caller = turns_.front();
    taken_ = true;
    return Next{caller, lanes_.at(caller).ready.front()};
}

std::optional<std::shared_ptr<RemovalTurns::Removal>> RemovalTurns::keep_turn(
    const std::string& caller) {
    std::lock_guard lock(mu_);
    if (turns_.size() != 1 || turns_.front() != caller) return std::nullopt;
    return lanes_.at(caller).ready.front();
}

std::chrono::milliseconds RemovalTurns::stepped(const std::string& caller, const Stepped& what,
                                                Clock::duration took) {
    std::lock_guard lock(mu_);
    auto it = lanes_.find(caller);
    if (it != lanes_.end() && what.what != Stepped::What::Again) {
        it->second.ready.pop_front();
        if (it->second.ready.empty()) {
            lanes_.erase(it);
            std::erase(turns_, caller);
        }
    }
    if (what.what == Stepped::What::Failed || !what.gate) return {};
    const auto now = Clock::now();
    const std::uint64_t waits = what.gate->waits();
    if (seen_ && waits != *seen_) met_ = now;
    seen_ = waits;
    if (!what.wrote || !met_ || now - *met_ >= kYield) return {};
    return std::chrono::floor<std::chrono::milliseconds>(
        std::min<Clock::duration>(2 * took, kYield));
}

void RemovalTurns::pass_turn(const std::string& caller) {
    std::optional<Next> next;
    {
        std::lock_guard lock(mu_);
        // Behind the others, with what it has left.
        if (!turns_.empty() && turns_.front() == caller) {
            turns_.pop_front();
            turns_.push_back(caller);
        }
        taken_ = false;
        next = take_turn_locked();
        if (turns_.empty()) seen_.reset(), met_.reset();
    }
    if (next) post_here(std::move(*next));
}

void RemovalTurns::ready_again(const std::string& caller, std::shared_ptr<Removal> removal) {
    if (auto next = queue(caller, std::move(removal))) post_here(std::move(*next));
}

std::optional<RemovalTurns::Next> RemovalTurns::queue(const std::string& caller,
                                                      std::shared_ptr<Removal> removal) {
    std::lock_guard lock(mu_);
    Lane& lane = lanes_[caller];
    if (lane.ready.empty()) turns_.push_back(caller);
    lane.ready.push_back(std::move(removal));
    return take_turn_locked();
}

void RemovalTurns::post_here(Next next) {
    const std::string caller = next.caller;
    (void)platform::BlockingPool::post_background_here(caller,
                                                       Task(shared_from_this(), std::move(next)));
}

void RemovalTurns::dropped(const std::string& caller) {
    // A task refused while it is handed on (the pool ends, or this is no pool thread) is dropped
    // inside the pass below, on this thread: it only frees the turn, so that the refusals stop.
    static thread_local bool passing = false;
    if (passing) {
        std::lock_guard lock(mu_);
        taken_ = false;
        return;
    }
    passing = true;
    pass_turn(caller);
    passing = false;
}

}  // namespace kuv::api::ops
