#pragma once
// Writes refused for want of room (SQLite's SQLITE_FULL, a blob write failing with ENOSPC or
// EDQUOT). Every refused write fails on its own, but the log gets the state change only: one
// ERROR "disk full" at the first refusal, one WARN "room again" with the number refused once
// writes have gone through for the settle time (`disk_room_ms`) with none refused, however many
// requests meet the full disk in between. On a nearly full disk a small write fits now and then
// between refused ones: such a write starts the settle time, the next refusal ends it, and the
// state stays full. The time is judged as writes come, so the line comes with the first write
// (or refusal) after it. Safe to share across threads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kuv/platform/limits.hpp"
#include "kuv/storage/storage_error.hpp"

namespace kuv::storage {

class DiskFullWatch {
  public:
    using Clock = std::chrono::steady_clock;
    // Where the state changes go: `full` true for "disk full", false for "room again".
    using Report = std::function<void(bool full, const std::string& line)>;
    explicit DiskFullWatch(Report report,
                           std::chrono::milliseconds settle =
                               std::chrono::milliseconds(platform::kDefaultLimits.disk_room_ms),
                           std::function<Clock::time_point()> now = Clock::now)
        : report_(std::move(report)), settle_(settle), now_(std::move(now)) {}

    // The settle time the program starts with.
    void settle_after(std::chrono::milliseconds settle);

    // Counts a refused write and gives its error (kind Full).
    StorageError refused(std::string cause);
    // A write went through; cheap while there is room (one relaxed load).
    void written() {
        if (full_.load(std::memory_order_relaxed)) fitted();
    }
    // True from the first refusal until the "room again" line.
    bool full() const { return full_.load(std::memory_order_relaxed); }

  private:
    void fitted();
    // The state turns to room, with its line, once writes have fitted for the settle time.
    void end_if_settled(Clock::time_point now);
    Report report_;
    std::atomic<bool> full_{false};
    std::mutex mutex_;
    std::chrono::milliseconds settle_;
    std::function<Clock::time_point()> now_;
    std::uint64_t refused_ = 0;                 // since the state turned full
    std::optional<Clock::time_point> fitting_;  // the first write that fitted since a refusal
};

// The process's watch, reporting to the process log.
DiskFullWatch& disk_full_watch();

// True for the errno values of a file system without room: ENOSPC, EDQUOT.
bool is_no_room_errno(int err);

}  // namespace kuv::storage
