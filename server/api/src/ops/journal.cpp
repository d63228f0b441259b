#include "kuv/api/ops/journal.hpp"

#include <chrono>
#include <string_view>

#include "kuv/platform/time.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/db/pages_board.hpp"
#include "kuv/storage/query.hpp"

#include "ops/blob_keys.hpp"
#include "ops/caller_write.hpp"

namespace kuv::api::ops {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "YYYY-MM-DD" naming a real day of the Gregorian calendar, so that a day has one spelling and
// the journal holds no note for 2024-02-30.
bool is_journal_day(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!is_digit(s[i])) return false;
    auto num = [&](std::size_t from, std::size_t n) {
        int v = 0;
        for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    std::chrono::year_month_day ymd{std::chrono::year{num(0, 4)},
                                    std::chrono::month{static_cast<unsigned>(num(5, 2))},
                                    std::chrono::day{static_cast<unsigned>(num(8, 2))}};
    return ymd.ok();
}

// RFC 3339 with the colon of the offset optional ("+0200" as "+02:00").
std::optional<platform::Timestamp> parse_since(std::string_view text) {
    std::string s(text);
    // The offset's sign stands after the seconds (position 19 at the earliest).
    auto sign = s.find_last_of("+-");
    if (sign != std::string::npos && sign >= 19 && s.size() == sign + 5) {
        bool digits = true;
        for (std::size_t i = sign + 1; i < s.size(); ++i) digits = digits && is_digit(s[i]);
        if (digits) s.insert(sign + 3, 1, ':');
    }
    return platform::parse_rfc3339(s);
}

storage::Note new_journal_note(const platform::Uuid& board_id, std::string date) {
    storage::Note note =
        new_note(board_id, storage::NoteType::Text, platform::Uuid::new_v4().to_string());
    note.is_journal = true;
    note.journal_date = std::move(date);
    note.schema_version = 1;
    return note;
}

}  // namespace

// The lookup, the board's find-or-create and the insert run in one IMMEDIATE transaction: two
// first openings of a day at the same moment serialise on the write lock, and the second finds
// the note the first wrote, so a day never gets two notes (nor an identity two journal boards).
ApiResult<JournalNoteResponse> open_journal(const AppState& state, const Caller& caller,
                                            const std::string& date) {
    if (!is_journal_day(date))
        return std::unexpected(ApiError::bad_request("date must be YYYY-MM-DD"));
    return write_as(state, caller, [&](storage::Connection& c) -> ApiResult<JournalNoteResponse> {
        auto found = storage::find_journal_note(c, caller.identity_id, date);
        if (!found) return std::unexpected(found.error());
        if (*found) {
            const storage::Note& note = **found;
            return JournalNoteResponse{note.id.to_string(), note.board_id.to_string(), date, false};
        }
        auto board = storage::find_or_create_journal_board(c, caller.identity_id);
        if (!board) return std::unexpected(board.error());
        storage::Note note = new_journal_note(board->id, date);
        if (auto r = storage::insert_note(c, note); !r) return std::unexpected(r.error());
        return JournalNoteResponse{note.id.to_string(), board->id.to_string(), date, true};
    });
}

ApiResult<JournalNoteResponse> open_today_journal(const AppState& state, const Caller& caller) {
    // The date part of the UTC time's RFC 3339 text.
    return open_journal(state, caller, platform::format_rfc3339(platform::now_utc()).substr(0, 10));
}

ApiResult<std::vector<JournalNoteResponse>> list_journal(
    const AppState& state, const Caller& caller, const std::optional<std::string>& since_text) {
    platform::Timestamp since = platform::now_utc() - kJournalWindow;
    if (since_text) {
        auto parsed = parse_since(*since_text);
        if (!parsed)
            return std::unexpected(ApiError::bad_request("since must be ISO 8601 datetime"));
        since = *parsed;
    }
    return list_journal(state, caller, since);
}

ApiResult<std::vector<JournalNoteResponse>> list_journal(const AppState& state,
                                                         const Caller& caller,
                                                         platform::Timestamp since) {
    auto notes = state.pool.run(storage::fetch_journal_notes, caller.identity_id, since);
    if (!notes) return std::unexpected(notes.error());
    std::vector<JournalNoteResponse> out;
    out.reserve(notes->size());
    for (const auto& n : *notes)
        out.push_back(
            {n.id.to_string(), n.board_id.to_string(), n.journal_date.value_or(""), false});
    return out;
}

}  // namespace kuv::api::ops
