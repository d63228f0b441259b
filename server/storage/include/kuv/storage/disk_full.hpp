#pragma once
// Writes refused for want of room (SQLite's SQLITE_FULL, a blob write failing with ENOSPC or
// EDQUOT). Every refused write fails on its own, but the log gets the state change only: one
// ERROR "disk full" at the first refusal, one WARN "room again" with the number refused once a
// write goes through again, however many requests meet the full disk in between.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "kuv/storage/storage_error.hpp"

namespace kuv::storage {

class DiskFullWatch {
  public:
    // Where the state changes go: `full` true for "disk full", false for "room again".
    using Report = std::function<void(bool full, const std::string& line)>;
    explicit DiskFullWatch(Report report) : report_(std::move(report)) {}

    // Counts a refused write and gives its error (kind Full).
    StorageError refused(std::string cause);
    // A write went through; cheap while there is room (one relaxed load).
    void written() {
        if (full_.load(std::memory_order_relaxed)) room_again();
    }
    bool full() const { return full_.load(std::memory_order_relaxed); }

  private:
    void room_again();
    Report report_;
    std::atomic<bool> full_{false};
    std::mutex mutex_;
    std::uint64_t refused_ = 0;  // since the state turned full
};

// The process's watch, reporting to the process log.
DiskFullWatch& disk_full_watch();

// True for the errno values of a file system without room: ENOSPC, EDQUOT.
bool is_no_room_errno(int err);

}  // namespace kuv::storage
