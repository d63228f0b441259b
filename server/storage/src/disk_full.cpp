#include "kuv/storage/disk_full.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "kuv/platform/log.hpp"

namespace kuv::storage {

StorageError DiskFullWatch::refused(std::string cause) {
    bool first = false;
    {
        std::lock_guard lk(mutex_);
        first = !full_.load(std::memory_order_relaxed);
        if (first) refused_ = 0;
        ++refused_;
        full_.store(true, std::memory_order_relaxed);
    }
    if (first) report_(true, fmt::format("disk full: writes are refused until there is room ({})", cause));
    return StorageError::full(std::move(cause));
}

void DiskFullWatch::room_again() {
    std::uint64_t refused = 0;
    {
        std::lock_guard lk(mutex_);
        if (!full_.load(std::memory_order_relaxed)) return;  // another writer saw it first
        full_.store(false, std::memory_order_relaxed);
        refused = refused_;
        refused_ = 0;
    }
    report_(false, fmt::format("room again: writes go through; {} refused while the disk was full",
                               refused));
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
