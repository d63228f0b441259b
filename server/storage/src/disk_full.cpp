#include "kuv/storage/disk_full.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "kuv/platform/log.hpp"

namespace kuv::storage {

void DiskFullWatch::settle_after(std::chrono::milliseconds settle) {
    std::lock_guard lk(mutex_);
    settle_ = settle;
}

// The lines are written under the lock, so that they come out in the order of the changes.
StorageError DiskFullWatch::refused(std::string cause) {
    std::lock_guard lk(mutex_);
    // Writes that fitted for the settle time before this one were room again, unreported yet.
    end_if_settled(now_());
    if (!full_.load(std::memory_order_relaxed)) {
        full_.store(true, std::memory_order_relaxed);
        refused_ = 0;
        report_(true, fmt::format("disk full: writes are refused until there is room ({})", cause));
    }
    ++refused_;
    fitting_.reset();
    return StorageError::full(std::move(cause));
}

void DiskFullWatch::fitted() {
    std::lock_guard lk(mutex_);
    if (!full_.load(std::memory_order_relaxed)) return;  // another writer saw it first
    const Clock::time_point now = now_();
    if (!fitting_) fitting_ = now;
    end_if_settled(now);
}

void DiskFullWatch::end_if_settled(Clock::time_point now) {
    if (!full_.load(std::memory_order_relaxed) || !fitting_ || now - *fitting_ < settle_) return;
    full_.store(false, std::memory_order_relaxed);
    report_(false, fmt::format("room again: writes go through; {} refused while the disk was full",
                               refused_));
    refused_ = 0;
    fitting_.reset();
}

DiskFullWatch& disk_full_watch() {
    static DiskFullWatch watch([](bool full, const std::string& line) {
        if (full)
            platform::log_for()->error("{}", line);
        else
            platform::log_for()->warn("{}", line);
    });
    return watch;
}

bool is_no_room_errno(int err) {
    return err == ENOSPC || err == EDQUOT;
}

}  // namespace kuv::storage
