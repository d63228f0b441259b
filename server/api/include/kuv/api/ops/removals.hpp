#pragma once
// The later steps of a deletion (kuv/storage/db/removals.hpp): once the deleting operation's seal
// has committed, nothing of the board, note or identity is readable, and what it still holds is
// deleted here in steps that each change about `removal_step_pages` pages of the file, each a
// short write transaction of its own, so that the requests of others go between them. The
// deleting request answers once its seal has committed; the seal is its own short write, which
// waits for the write turn like any other.
//
// Who pays: a removal's steps are background work of the deleting caller's on the blocking pool
// (kuv/platform/blocking_pool.hpp), its tries again included, and those a crash or a restart left
// are the server's own, taken up at start-up; no run takes up another's (a create that takes a
// sealed note's id moves that note's blocks aside on its own account). SQLite has one writer, so
// the removals of all callers together take one step at a time, in turn between callers
// (ops/removal_turns.hpp): a caller's removals go one at a time, in the order of its deletions,
// never in the share its own requests take, so that none of them waits for its removals, and
// each step counts as its work against other callers'. A step borrows a database connection only
// once it has the turn, and gives it back when it has committed: a removal that waits for its
// turn, rests between its steps or waits to be tried again holds no connection and no thread.
//
// A failing step (the file held by another program past the write wait, a full disk) leaves the
// rest sealed, and the removal is taken up again by itself, at the step that failed, after a wait
// that doubles with each failure in a row from `removal_retry_ms` up to `removal_retry_most_ms`,
// for as long as it is left. The log gets its first failed try as a WARN "removal left for
// later", one ERROR when removals keep failing (a removal's step failed twice in a row) and one
// WARN when every one that kept failing has ended, as for the full disk
// (kuv/storage/disk_full.hpp); each names the sealed board and what the deletion named. A board
// is worked on by one run of this process at a time (another passes it by).
#include <string>
#include <vector>

#include "kuv/api/state.hpp"

namespace kuv::api::ops {

// Finishes the removal of these sealed boards as background work of the current task's caller,
// after the caller has its answer; at once, and tried once, where there is no blocking pool (the
// handlers tested alone). `deleted` is what the DELETE named, for the log: "board:<id>",
// "note:<id>" or "identity:<id>".
void finish_removals_later(const AppState& state, std::string deleted,
                           std::vector<std::string> boards);
// Takes up every removal left unfinished (those a crash or a restart left), as the server's own
// background work.
void take_up_removals(const AppState& state);

}  // namespace kuv::api::ops
