#pragma once
// The later steps of a deletion (kuv/storage/db/removals.hpp): once the deleting operation's seal
// has committed, nothing of the board, note or identity is readable, and what it still holds is
// deleted here in steps that each change about `removal_step_pages` pages of the file, each a
// short write transaction of its own, so that the requests of others go between them. The
// deleting request answers once its seal has committed.
//
// Who pays: a removal is background work of the deleting caller's on the blocking pool
// (kuv/platform/blocking_pool.hpp), its tries again included, and those a crash or a restart left
// are the server's own, taken up at start-up; no run takes up another's (a create that takes a
// sealed note's id moves that note's blocks aside on its own account). A caller's removals run
// one at a time, in the order of its deletions, never in the share its own requests take, so
// that none of them waits for its removals, and they count as its work against other callers'
// until they end.
//
// A failing step (the file held by another program past the write wait, a full disk) leaves the
// rest sealed, and the removal is taken up again by itself after a wait that doubles with each
// failed try from `removal_retry_ms` up to `removal_retry_most_ms`, for as long as it is left.
// The log gets its first failed try as a WARN "removal left for later", one ERROR when removals
// keep failing (a removal's next try failed too) and one WARN when every one that kept failing
// has ended, as for the full disk (kuv/storage/disk_full.hpp). A board is worked on by one run
// of this process at a time (another passes it by).
#include <string>
#include <vector>

#include "kuv/api/state.hpp"

namespace kuv::api::ops {

// Finishes the removal of these sealed boards as background work of the current task's caller,
// after the caller has its answer; at once, and tried once, where there is no blocking pool (the
// handlers tested alone).
void finish_removals_later(const AppState& state, std::vector<std::string> boards);
// Takes up every removal left unfinished (those a crash or a restart left), as the server's own
// background work.
void take_up_removals(const AppState& state);

}  // namespace kuv::api::ops
