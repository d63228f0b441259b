#pragma once
// The daily journal: one note per calendar day on the identity's journal board, which is made on
// first use. Opening a day answers its note, writing it (and the board) when there is none yet;
// listing answers the journal notes created since a time. No change events.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/api/state.hpp"
#include "kuv/platform/time.hpp"

namespace kuv::api::ops {

// `date` is "YYYY-MM-DD" naming a real day; the answer's `created` tells whether it was written.
ApiResult<JournalNoteResponse> open_journal(const AppState& state, const Caller& caller,
                                            const std::string& date);
// The same for the current day in UTC, whatever the caller's local time.
ApiResult<JournalNoteResponse> open_today_journal(const AppState& state, const Caller& caller);
// How far back a journal listing without a `since` looks (REST and "kuv.list_journal").
inline constexpr std::chrono::seconds kJournalWindow{2'592'000};

// `since` is RFC 3339 (the offset's colon optional); none means the last 30 days.
ApiResult<std::vector<JournalNoteResponse>> list_journal(const AppState& state,
                                                         const Caller& caller,
                                                         const std::optional<std::string>& since);
// The journal notes created at or after `since`, newest journal date first.
ApiResult<std::vector<JournalNoteResponse>> list_journal(const AppState& state,
                                                         const Caller& caller,
                                                         platform::Timestamp since);

}  // namespace kuv::api::ops
