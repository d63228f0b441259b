/*
 * Keeps count of the bytes that answers hold in memory, in total and by identity and by network,
 * and refuses growth past the limits. A Hold is one answer's part of those counts: take makes it,
 * its methods move its size through change, and release gives the bytes back. Callers refused room
 * can leave a Wake with when_room, which change fires once a shrink makes enough room. All counts
 * and waiters are guarded by one mutex, which is let go before a Wake runs.
 */
#include "kuv/api/answer_memory.hpp"

#include <algorithm>
#include <utility>

namespace kuv::api {

// Gives back this hold's own bytes before taking over the other's. The source is left with no
// memory and 0 bytes, so the same bytes are not released twice.
AnswerMemory::Hold& AnswerMemory::Hold::operator=(Hold&& o) noexcept {
    if (this != &o) {
        release();
        memory_ = std::move(o.memory_);
        holder_ = std::move(o.holder_);
        bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
}

// On a refusal bytes_ stays as it was, so the hold still matches what is counted for it.
bool AnswerMemory::Hold::grow_to(std::size_t total) {
    if (!memory_) return false;
    if (total == bytes_) return true;
    if (!memory_->change(holder_, bytes_, total, true)) return false;
    bytes_ = total;
    return true;
}

void AnswerMemory::Hold::shrink_to(std::size_t total) {
    if (!memory_ || total >= bytes_) return;
    memory_->change(holder_, bytes_, total, false);
    bytes_ = total;
}

// Unlike grow_to, this may grow past the limits, because change is told not to check.
void AnswerMemory::Hold::force_to(std::size_t total) {
    if (!memory_ || total == bytes_) return;
    memory_->change(holder_, bytes_, total, false);
    bytes_ = total;
}

void AnswerMemory::Hold::release() {
    if (memory_ && bytes_ > 0) memory_->change(holder_, bytes_, 0, false);
    memory_.reset();
    bytes_ = 0;
}

// Runs the function at most once, even when a timer and freed room fire from different threads. It
// is moved to a local so that what it captured is destroyed after the call, though others may
// still own the Wake.
void AnswerMemory::Wake::fire() {
    if (!fired_.exchange(true)) {
        auto fn = std::move(fn_);
        fn_ = nullptr;
        fn();
    }
}

namespace {

std::size_t count_in(const std::map<std::string, std::size_t, std::less<>>& counts,
                     std::string_view key) {
    auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
}

// Moves a count from `from` to `to`, none kept at 0.
void move_count(std::map<std::string, std::size_t, std::less<>>& counts, const std::string& key,
                std::size_t from, std::size_t to) {
    // The caller's `from` must already be part of the count, as the subtraction is unsigned: a
    // count of 10 going from 4 to 1 becomes 7.
    auto it = counts.try_emplace(key, 0).first;
    it->second = it->second - from + to;
    if (it->second == 0) counts.erase(it);
}

}  // namespace

// Needs mutex_ held. With total 100, kept 20, floor 5 and 78 used, an identity holding nothing may
// take 4, since 82 is within the total and 4 within its floor. It may not take 6, since 84 passes
// the general 80.
bool AnswerMemory::fits(const AnswerHolder& holder, std::size_t bytes) const {
    const std::size_t own = count_in(by_identity_, holder.identity);
    if (own + bytes > limits_.share || used_ + bytes > limits_.total) return false;
    if (own + bytes <= limits_.floor) return true;
    const std::size_t general = limits_.total - std::min(limits_.kept, limits_.total);
    return used_ + bytes <= general &&
           count_in(by_network_, holder.network) + bytes <= limits_.share;
}

std::optional<AnswerMemory::Hold> AnswerMemory::take(const AnswerHolder& holder,
                                                     std::size_t bytes) {
    Hold hold;
    hold.memory_ = shared_from_this();
    hold.holder_ = holder;
    if (!hold.grow_to(bytes)) return std::nullopt;
    return hold;
}

void AnswerMemory::when_room(const AnswerHolder& holder, std::size_t bytes,
                             std::shared_ptr<Wake> wake) {
    {
        std::lock_guard lock(mutex_);
        // Waiters already fired by their timer are dropped here, so they do not pile up while
        // nothing shrinks.
        std::erase_if(waiters_, [](const Waiter& w) { return w.wake->fired(); });
        // Checked under the lock that change takes, so room freed since the caller was refused is
        // not missed.
        if (!fits(holder, bytes)) {
            waiters_.push_back({holder, bytes, std::move(wake)});
            return;
        }
    }
    wake->fire();
}

std::size_t AnswerMemory::held_by(std::string_view identity) const {
    std::lock_guard lock(mutex_);
    return count_in(by_identity_, identity);
}

std::size_t AnswerMemory::held_by_network(std::string_view network) const {
    std::lock_guard lock(mutex_);
    return count_in(by_network_, network);
}

bool AnswerMemory::change(const AnswerHolder& holder, std::size_t from, std::size_t to,
                          bool check) {
    std::vector<std::shared_ptr<Wake>> ready;
    {
        std::lock_guard lock(mutex_);
        if (check && to > from && !fits(holder, to - from)) return false;
        used_ = used_ - from + to;
        move_count(by_identity_, holder.identity, from, to);
        move_count(by_network_, holder.network, from, to);
        if (to < from) {
            // Being woken reserves nothing: several waiters may be readied by the same free bytes,
            // and each has to ask again.
            std::erase_if(waiters_, [&](Waiter& w) {
                if (w.wake->fired()) return true;
                if (!fits(w.holder, w.bytes)) return false;
                ready.push_back(std::move(w.wake));
                return true;
            });
        }
    }
    // Fired without the lock, since what resumes may call take or when_room, which lock the same
    // mutex.
    for (auto& wake : ready) wake->fire();
    return true;
}

}  // namespace kuv::api
