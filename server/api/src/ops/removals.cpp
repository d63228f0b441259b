#include "kuv/api/ops/removals.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "kuv/platform/blocking_pool.hpp"
#include "kuv/platform/log.hpp"
#include "kuv/storage/db/removals.hpp"
#include "ops/blob_keys.hpp"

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
// (kuv/storage/disk_full.hpp): a removal's first failed try is a WARN "removal left for later", its
// later ones debug lines; the state change alone comes at error level: one ERROR when removals keep
// failing (a removal whose next try failed too), and one WARN once every removal that kept failing
// has ended, with the tries failed in between, however many fail meanwhile. Process-wide, as the
// file is.
class FailureLog {
  public:
    // `what`: a board, or the removals left at start-up when they could not be listed; `wait`
    // until its next try, `most` the longest wait.
    void failed(const std::string& what, int tries, const storage::StorageError& e,
                std::chrono::milliseconds wait, std::chrono::milliseconds most) {
        std::lock_guard lock(mu_);
        if (tries == 1)
            platform::log_for()->warn("removal left for later board={} error={} retry_ms={}", what,
                                      e.display(), wait.count());
        else
            platform::log_for()->debug("removal left for later again board={} tries={} error={}",
                                       what, tries, e.display());
        if (tries < 2) return;
        if (failing_.empty()) {
            failed_ = 0;
            platform::log_for()->error(
                "removals keep failing: each is tried again after a wait of up to {} ms, its "
                "rows and blob files kept meanwhile board={} tries={} error={}",
                most.count(), what, tries, e.display());
        }
        failing_.insert(what);
        ++failed_;
    }
    void ended(const std::string& what) {
        std::lock_guard lock(mu_);
        if (failing_.erase(what) && failing_.empty())
            platform::log_for()->warn("removals go on again: {} tries failed meanwhile", failed_);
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

// Removes what the sealed board still holds; false when another run has it.
storage::Result<bool> finish_one(const storage::RemovalSteps& steps, storage::BlobStore& blobs,
                                 storage::Connection& conn, const std::string& board) {
    if (!claims().claim(board)) return false;
    auto done = storage::finish_removal(conn, board, steps,
                                        [&](const std::vector<storage::RemovalNote>& notes) {
                                            std::vector<std::string> keys;
                                            keys.reserve(notes.size());
                                            for (const auto& n : notes) keys.push_back(n.blob_key);
                                            remove_unclaimed_blobs(conn, blobs, std::move(keys));
                                        });
    claims().release(board);
    if (!done) return std::unexpected(done.error());
    return true;
}

// A removal's background work: finishes its boards (or, at start-up, every removal left), and
// while one is left asks to run again after a wait that doubles with each try in a row that left
// one, from `removal_retry_ms` up to `removal_retry_most_ms`. It holds the handles of the state
// that it needs, not the blocking pool, so that a removal waiting for its next try never keeps
// the pool from ending: it is then dropped, still sealed, and the next start takes it up.
class Removals {
  public:
    Removals(const AppState& state, std::optional<std::vector<std::string>> boards)
        : pool_(state.pool),
          blobs_(state.blobs),
          steps_(state.removal_steps),
          first_wait_(state.removal_retry),
          most_wait_(state.removal_retry_most),
          boards_(std::move(boards)) {}

    platform::BlockingPool::Again operator()() {
        auto failed = run();
        if (failed.empty()) return std::nullopt;
        ++tries_;
        const auto wait = wait_after(tries_);
        for (const auto& [what, error] : failed)
            failure_log().failed(what, tries_, error, wait, most_wait_);
        return wait;
    }

  private:
    using Failures = std::vector<std::pair<std::string, storage::StorageError>>;

    // One try: the boards left after it, with their errors.
    Failures run() {
        auto conn = pool_.acquire();
        if (!conn) return every_one_failed(conn.error());
        if (!boards_) {
            auto left = storage::fetch_removals(**conn);
            if (!left) return every_one_failed(left.error());
            boards_ = std::move(*left);
            failure_log().ended(std::string(kLeftAtStart));
        }
        Failures failed;
        std::vector<std::string> kept;
        for (const auto& board : *boards_) {
            auto done = finish_one(steps_, *blobs_, **conn, board);
            if (!done) {
                failed.emplace_back(board, std::move(done.error()));
                kept.push_back(board);
            } else if (*done) {
                failure_log().ended(board);
            }
        }
        boards_ = std::move(kept);
        return failed;
    }
    Failures every_one_failed(const storage::StorageError& e) const {
        Failures failed;
        if (!boards_) return {{std::string(kLeftAtStart), e}};
        for (const auto& board : *boards_) failed.emplace_back(board, e);
        return failed;
    }
    std::chrono::milliseconds wait_after(int tries) const {
        auto wait = first_wait_;
        for (int i = 1; i < tries && wait < most_wait_; ++i) wait *= 2;
        return std::min(wait, most_wait_);
    }

    storage::Pool pool_;
    std::shared_ptr<storage::BlobStore> blobs_;
    storage::RemovalSteps steps_;
    std::chrono::milliseconds first_wait_, most_wait_;
    std::optional<std::vector<std::string>> boards_;  // none: every removal left, not yet listed
    int tries_ = 0;                                   // in a row that left a board
};

}  // namespace

void finish_removals_later(const AppState& state, std::vector<std::string> boards) {
    Removals removals(state, std::move(boards));
    if (!state.blocking) {
        (void)removals();
        return;
    }
    state.blocking->post_background(platform::BlockingPool::task_key(), std::move(removals));
}

void take_up_removals(const AppState& state) {
    Removals removals(state, std::nullopt);
    if (!state.blocking) {
        (void)removals();
        return;
    }
    state.blocking->post_background({}, std::move(removals));
}

}  // namespace kuv::api::ops
