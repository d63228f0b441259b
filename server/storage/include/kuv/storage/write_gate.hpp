#pragma once
// The order of our own connections' writes. SQLite's busy handler is no queue: a waiting writer
// sleeps and retries, so under load one can starve past the busy timeout while later ones get
// through, and a committing writer sleeps until readers happen to be gone. The pool's
// connections pass this gate instead, so SQLite's lock is never contended between them:
// - one writer at a time (a write transaction, or a write statement outside one), served first
//   come, first served;
// - while a write commits, no read starts, and the commit waits for the reads already running;
//   at every other time reads pass freely, also beside an open write transaction.
// Every wait is bounded; a writer or reader that waits too long fails as a locked database
// would.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "kuv/platform/limits.hpp"

namespace kuv::storage {

class WriteGate {
  public:
    explicit WriteGate(std::chrono::milliseconds wait_limit =
                           std::chrono::milliseconds(platform::kDefaultLimits.db_write_wait_ms))
        : wait_limit_(wait_limit) {}
    WriteGate(const WriteGate&) = delete;
    WriteGate& operator=(const WriteGate&) = delete;

    // Waits for this writer's turn; false when the wait limit passed first.
    bool enter_write();
    void leave_write();

    // Within a writer's turn: keeps new reads out and waits (bounded) for running ones to end.
    // The commit then goes ahead either way: SQLite's own lock still guards the file.
    void begin_commit();
    void end_commit();

    // A read waits only for the commit in progress it found, never for a later one; false when
    // the wait limit passed first.
    bool enter_read();
    // The same without waiting: false while a commit is in progress.
    bool try_enter_read();
    void leave_read();

    // Writers queued behind the one whose turn it is.
    std::size_t writers_waiting() const;
    // Reads waiting for the commit in progress.
    std::size_t reads_waiting() const;
    // Reads and writers that found another's commit or turn in their way, since the gate was
    // made: work that would yield to others watches it change.
    std::uint64_t waits() const;

  private:
    struct Waiter {
        std::condition_variable cv;
        std::thread::id who;
        bool granted = false;
    };

    std::chrono::milliseconds wait_limit_;
    mutable std::mutex mu_;
    bool writing_ = false;
    std::thread::id writer_;
    std::deque<Waiter*> queue_;
    bool committing_ = false;
    std::size_t readers_ = 0;
    std::size_t reads_waiting_ = 0;  // for the commit in progress
    std::uint64_t commits_ended_ = 0;
    std::uint64_t waits_ = 0;
    std::condition_variable readers_gone_;
    std::condition_variable commit_done_;
};

}  // namespace kuv::storage
