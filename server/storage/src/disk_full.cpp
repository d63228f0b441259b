#include "kuv/storage/disk_full.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "kuv/platform/log.hpp"

namespace kuv::storage {

// The lines are written under the lock, so that they come out in the order of the changes.
StorageError DiskFullWatch::refused(std::string cause) {
    std::lock_guard lk(mutex_);
    if (!full_.load(std::memory_order_relaxed)) {
        full_.store(true, std::memory_order_relaxed);
        refused_ = 0;
        report_(true, fmt::format("disk full: writes are refused until there is room ({})", cause));
    }
    ++refused_;
    return StorageError::full(std::move(cause));
}

void DiskFullWatch::room_again() {
    std::lock_guard lk(mutex_);
    if (!full_.load(std::memory_order_relaxed)) return;  // another writer saw it first
    full_.store(false, std::memory_order_relaxed);
    report_(false, fmt::format("room again: writes go through; {} refused while the disk was full",
                               refused_));
    refused_ = 0;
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
