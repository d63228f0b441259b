#include "kuv/api/ops/removals.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "kuv/platform/blocking_pool.hpp"
#include "kuv/platform/log.hpp"
#include "kuv/storage/db/removals.hpp"
#include "ops/blob_keys.hpp"
#include "ops/removal_turns.hpp"

namespace kuv::api::ops {
namespace {

// The boards a run is working on. Process-wide, as the file is: two runs on one board (a
// deletion's and the one at start-up) would only repeat each other's steps.
class Claims {
  public:
    bool claim(const std::string& board) {
        std::lock_guard lock(mu_);
        return boards_.insert(board).second;
    }
    void release(const std::string& board) {
        std::lock_guard lock(mu_);
        boards_.erase(board);
    }

  private:
    std::mutex mu_;
    std::set<std::string> boards_;
};

Claims& claims() {
    static Claims c;
    return c;
}

// What the log says of removals that fail, as the full disk's watch does
// (kuv/storage/disk_full.hpp): a removal's first failed try is a WARN "removal left for later",
// its later ones debug lines; the state change alone comes at error level: one ERROR when
// removals keep failing (a removal whose next try failed too), and one WARN once every removal
// that kept failing has ended, with the tries failed in between, however many fail meanwhile.
// Each line names the sealed board and what the deletion named ("board:<id>", "note:<id>",
// "identity:<id>"; the stand-in board of a note says nothing to an operator). Process-wide, as
// the file is.
class FailureLog {
  public:
    // `board`: a board, or the removals left at start-up when they could not be listed;
    // `tries` in a row, the first of the removal's when `first`; `wait` until its next try,
    // `most` the longest wait.
    void failed(const std::string& board, const std::string& deleted, int tries, bool first,
                const storage::StorageError& e, std::chrono::milliseconds wait,
                std::chrono::milliseconds most) {
        std::lock_guard lock(mu_);
        if (first)
            platform::log_for()->warn(
                "removal left for later board={} deleted={} error={} retry_ms={}", board, deleted,
                e.display(), wait.count());
        else
            platform::log_for()->debug(
                "removal left for later again board={} deleted={} tries={} error={}", board,
                deleted, tries, e.display());
        if (tries < 2) return;
        if (failing_.empty()) {
            failed_ = 0;
            platform::log_for()->error(
                "removals keep failing: each is tried again after a wait of up to {} ms, its "
                "rows and blob files kept meanwhile board={} deleted={} tries={} error={}",
                most.count(), board, deleted, tries, e.display());
        }
        failing_.insert(board);
        ++failed_;
    }
    void ended(const std::string& board, const std::string& deleted) {
        std::lock_guard lock(mu_);
        if (failing_.erase(board) && failing_.empty())
            platform::log_for()->warn(
                "removals go on again: {} tries failed meanwhile, the last ended board={} "
                "deleted={}",
                failed_, board, deleted);
    }

  private:
    std::mutex mu_;
    std::set<std::string> failing_;  // what failed at two tries or more, and has not ended
    std::uint64_t failed_ = 0;       // tries failed since the state turned failing
};

FailureLog& failure_log() {
    static FailureLog log;
    return log;
}

constexpr std::string_view kLeftAtStart = "(those left at start-up)";
constexpr std::string_view kDeletedBefore = "(before this start)";

// One deletion's removal: its sealed boards one after another (or, at start-up, every removal
// left, listed by its first step), a step per call (storage::RemovalRun), each on a connection
// borrowed for that step alone. A failed step keeps its place and asks to be tried again after a
// wait that doubles with each failure in a row, from `removal_retry_ms` up to
// `removal_retry_most_ms`. It holds handles of the state, not the state: one still waiting when
// the pool ends is dropped, still sealed, and the next start takes it up.
class Removal final : public RemovalTurns::Removal {
  public:
    Removal(const AppState& state, std::string deleted,
            std::optional<std::vector<std::string>> boards)
        : pool_(state.pool),
          blobs_(state.blobs),
          steps_(state.removal_steps),
          first_wait_(state.removal_retry),
          most_wait_(state.removal_retry_most),
          deleted_(std::move(deleted)) {
        if (boards) boards_.emplace(boards->begin(), boards->end());
    }
    ~Removal() override {
        if (run_) claims().release(run_->board());
    }
    Removal(const Removal&) = delete;
    Removal& operator=(const Removal&) = delete;

    RemovalTurns::Stepped step() override {
        auto conn = pool_.acquire();
        if (!conn) return failed(conn.error());
        const storage::WriteGate* gate = (*conn)->gate();
        if (!boards_) {
            auto left = storage::fetch_removals(**conn);
            if (!left) return failed(left.error());
            boards_.emplace(left->begin(), left->end());
            failure_log().ended(std::string(kLeftAtStart), deleted_);
            tries_ = 0;
            return {RemovalTurns::Stepped::What::Again, {}, gate};
        }
        while (!run_) {
            if (boards_->empty()) return {RemovalTurns::Stepped::What::Done, {}, gate};
            // Another run has the board: this one passes it by.
            if (claims().claim(boards_->front()))
                run_.emplace(boards_->front(), steps_);
            else
                boards_->pop_front();
        }
        auto done =
            run_->step(**conn, [&](storage::Connection& c, std::span<const std::string> keys) {
                return remove_unclaimed_blobs(c, *blobs_, keys);
            });
        if (!done) return failed(done.error());
        tries_ = 0;
        const bool wrote = run_->wrote();
        if (*done) {
            failure_log().ended(run_->board(), deleted_);
            claims().release(run_->board());
            run_.reset();
            boards_->pop_front();
        }
        const bool ended = boards_->empty();
        return {ended ? RemovalTurns::Stepped::What::Done : RemovalTurns::Stepped::What::Again,
                {},
                gate,
                wrote};
    }

  private:
    RemovalTurns::Stepped failed(const storage::StorageError& e) {
        ++tries_;
        auto wait = first_wait_;
        for (int i = 1; i < tries_ && wait < most_wait_; ++i) wait *= 2;
        wait = std::min(wait, most_wait_);
        const std::string board = run_                           ? run_->board()
                                  : boards_ && !boards_->empty() ? boards_->front()
                                                                 : std::string(kLeftAtStart);
        failure_log().failed(board, deleted_, tries_, !failed_before_, e, wait, most_wait_);
        failed_before_ = true;
        return {RemovalTurns::Stepped::What::Failed, wait, nullptr};
    }

    storage::Pool pool_;
    std::shared_ptr<storage::BlobStore> blobs_;
    storage::RemovalSteps steps_;
    std::chrono::milliseconds first_wait_, most_wait_;
    std::string deleted_;
    std::optional<std::deque<std::string>> boards_;  // none: every removal left, not yet listed
    std::optional<storage::RemovalRun> run_;         // of the first board, claimed
    int tries_ = 0;                                  // failed in a row
    bool failed_before_ = false;
};

void finish(const AppState& state, const std::string& caller, std::shared_ptr<Removal> removal) {
    if (!state.blocking) {
        for (;;) {
            auto stepped = removal->step();
            if (stepped.what != RemovalTurns::Stepped::What::Again) return;
        }
    }
    state.removal_turns->add(*state.blocking, caller, std::move(removal));
}

}  // namespace

void finish_removals_later(const AppState& state, std::string deleted,
                           std::vector<std::string> boards) {
    if (boards.empty()) return;
    finish(state, std::string(platform::BlockingPool::task_key()),
           std::make_shared<Removal>(state, std::move(deleted), std::move(boards)));
}

void take_up_removals(const AppState& state) {
    finish(state, {}, std::make_shared<Removal>(state, std::string(kDeletedBefore), std::nullopt));
}

}  // namespace kuv::api::ops
