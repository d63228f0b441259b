#pragma once
// The daily journal: one note per calendar day on the identity's journal board, which is made on
// first use. Opening a day answers its note, writing it (and the board) when there is none yet;
// listing answers the journal notes created since a time. No change events.
#include <optional>
#include <string>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/api/state.hpp"

namespace kuv::api::ops {

// `date` is "YYYY-MM-DD" naming a real day; the answer's `created` tells whether it was written.
ApiResult<JournalNoteResponse> open_journal(const AppState& state, const Caller& caller,
                                            const std::string& date);
// `since` is RFC 3339 (the offset's colon optional); none means the last 30 days.
ApiResult<std::vector<JournalNoteResponse>> list_journal(const AppState& state,
                                                         const Caller& caller,
                                                         const std::optional<std::string>& since);

}  // namespace kuv::api::ops
