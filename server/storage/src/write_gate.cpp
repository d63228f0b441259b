#include "kuv/storage/write_gate.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kuv::storage {

bool WriteGate::enter_write() {
    auto deadline = std::chrono::steady_clock::now() + wait_limit_;
    std::unique_lock lk(mu_);
#ifndef NDEBUG
    if (writing_ && writer_ == std::this_thread::get_id()) {
        // Its own turn would never come: the thread writes on a second connection while its
        // first holds the turn.
        std::fputs(
            "kuv: a thread that holds the write turn asked for it again; run the statement on "
            "the connection that holds it\n",
            stderr);
        std::abort();
    }
#endif
    if (!writing_ && queue_.empty()) {
        writing_ = true;
        writer_ = std::this_thread::get_id();
        return true;
    }
    ++waits_;
    Waiter w;
    w.who = std::this_thread::get_id();
    queue_.push_back(&w);
    if (!w.cv.wait_until(lk, deadline, [&] { return w.granted; })) {
        std::erase(queue_, &w);
        return false;
    }
    return true;
}

void WriteGate::leave_write() {
    std::lock_guard lk(mu_);
    if (queue_.empty()) {
        writing_ = false;
        writer_ = {};
        return;
    }
    // The turn passes straight to the first in line, so no newcomer can overtake it.
    // The holder changes here, not when the next one wakes: the leaving thread may ask again
    // before then and must not be taken for the holder.
    Waiter* next = queue_.front();
    queue_.pop_front();
    writer_ = next->who;
    next->granted = true;
    next->cv.notify_one();
}

void WriteGate::begin_commit() {
    auto deadline = std::chrono::steady_clock::now() + wait_limit_;
    std::unique_lock lk(mu_);
    committing_ = true;
    readers_gone_.wait_until(lk, deadline, [&] { return readers_ == 0; });
}

void WriteGate::end_commit() {
    {
        std::lock_guard lk(mu_);
        committing_ = false;
        // The reads that waited for this commit are let in now, before the next commit can
        // begin; that commit then waits for them like for any running read. Otherwise a read
        // that woke late would find the next commit and wait again, back to back until its
        // limit.
        readers_ += reads_waiting_;
        reads_waiting_ = 0;
        ++commits_ended_;
    }
    commit_done_.notify_all();
}

bool WriteGate::enter_read() {
    auto deadline = std::chrono::steady_clock::now() + wait_limit_;
    std::unique_lock lk(mu_);
    if (!committing_) {
        ++readers_;
        return true;
    }
    auto found = commits_ended_;
    ++reads_waiting_;
    ++waits_;
    if (!commit_done_.wait_until(lk, deadline, [&] { return commits_ended_ != found; })) {
        --reads_waiting_;
        return false;
    }
    return true;  // counted in by end_commit
}

bool WriteGate::try_enter_read() {
    std::lock_guard lk(mu_);
    if (committing_) {
        ++waits_;
        return false;
    }
    ++readers_;
    return true;
}

void WriteGate::leave_read() {
    std::unique_lock lk(mu_);
    if (--readers_ == 0 && committing_) {
        lk.unlock();
        readers_gone_.notify_one();
    }
}

std::size_t WriteGate::writers_waiting() const {
    std::lock_guard lk(mu_);
    return queue_.size();
}

std::size_t WriteGate::reads_waiting() const {
    std::lock_guard lk(mu_);
    return reads_waiting_;
}

std::uint64_t WriteGate::waits() const {
    std::lock_guard lk(mu_);
    return waits_;
}

}  // namespace kuv::storage
