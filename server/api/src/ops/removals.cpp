#include "kuv/api/ops/removals.hpp"

#include <mutex>
#include <set>

#include "kuv/platform/blocking_pool.hpp"
#include "kuv/platform/log.hpp"
#include "kuv/storage/db/removals.hpp"
#include "ops/blob_keys.hpp"

namespace kuv::api::ops {
namespace {

// The boards a run is working on. Process-wide, as the file is: two runs on one board would only
// repeat each other's steps, and one run on another's board would be work charged to the wrong
// caller.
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

void finish_one(const AppState& state, storage::Connection& conn, const std::string& board) {
    if (!claims().claim(board)) return;
    auto done = storage::finish_removal(
        conn, board, state.removal_steps, [&](const std::vector<storage::RemovalNote>& notes) {
            std::vector<std::string> keys;
            keys.reserve(notes.size());
            for (const auto& n : notes) keys.push_back(n.blob_key);
            remove_unclaimed_blobs(conn, *state.blobs, std::move(keys));
        });
    claims().release(board);
    if (!done)
        platform::log_for()->warn("removal left for later board={} error={}", board,
                                  done.error().display());
}

}  // namespace

void finish_removals(const AppState& state, std::vector<std::string> boards) {
    auto conn = state.pool.acquire();
    if (!conn) {
        platform::log_for()->warn("removals left for later error={}", conn.error().display());
        return;
    }
    for (const auto& board : boards) finish_one(state, **conn, board);
    auto left = storage::fetch_removals(**conn);
    if (!left) {
        platform::log_for()->warn("removals left for later error={}", left.error().display());
        return;
    }
    for (const auto& board : *left) finish_one(state, **conn, board);
}

void finish_removals_later(const AppState& state, std::vector<std::string> boards) {
    if (!state.blocking) return finish_removals(state, std::move(boards));
    // The state is a bundle of shared handles, copied so that the task outlives the request.
    state.blocking->post_background(platform::BlockingPool::task_key(),
                                    [copy = state, boards = std::move(boards)]() mutable {
                                        finish_removals(copy, std::move(boards));
                                    });
}

}  // namespace kuv::api::ops
