#pragma once
// The later steps of a deletion (kuv/storage/db/removals.hpp): once the deleting operation's seal
// has committed, nothing of the board, note or identity is readable, and what it still holds is
// deleted here in steps that each change about `removal_step_pages` pages of the file, each a
// short write transaction of its own, so that the requests of others go between them. The
// deleting request answers once its seal has committed and leaves the steps to background work
// of its caller's on the blocking pool (kuv/platform/blocking_pool.hpp): a caller's removals run
// one at a time, in the order of its deletions, never in the share its own requests take, so
// that none of them waits for its removals, and they count as its work against other callers'
// until they end. The removals a crash, a restart or a failing step left are taken up at
// start-up and after each deletion. A board is worked on by one run of this process at a time (the
// others pass it by); a failing step is logged and leaves the rest sealed for a later run.
#include <string>
#include <vector>

#include "kuv/api/state.hpp"

namespace kuv::api::ops {

// Finishes the removal of these sealed boards, then of any others left unfinished.
void finish_removals(const AppState& state, std::vector<std::string> boards);
// The same as background work of the current task's caller, after the caller has its answer; at
// once where there is no blocking pool (the handlers tested alone).
void finish_removals_later(const AppState& state, std::vector<std::string> boards);

}  // namespace kuv::api::ops
