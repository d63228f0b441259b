#pragma once
// The later steps of a deletion (kuv/storage/db/removals.hpp): once the deleting operation's seal
// has committed, nothing of the board, note or identity is readable, and what it still holds is
// deleted here in steps of `removal_batch` rows, each a short write transaction of its own, so
// that the requests of others go between them. The deleting request runs them itself before it
// answers, on its own pool task and one connection, so that the work counts against that caller;
// the removals a crash, a restart or a failing step left are taken up at start-up and after each
// deletion. A board is worked on by one run of this process at a time (the others pass it by); a
// failing step is logged and leaves the rest sealed for a later run.
#include <string>
#include <vector>

#include "kuv/api/state.hpp"

namespace kuv::api::ops {

// Finishes the removal of these sealed boards, then of any others left unfinished.
void finish_removals(const AppState& state, std::vector<std::string> boards);

}  // namespace kuv::api::ops
