#pragma once
// A board's notes for one caller, opened for its answer as every long list is
// (kuv/api/list_answer.hpp), in one read transaction: the caller's access, the share facts that
// set "shared" and "encrypted", and which notes there are, in list order, so that an answer is one
// view of which notes the board holds however notes move meanwhile. The first notes' rows are
// kept as that read gives them, up to about a whole answer's text, so that a list answered whole
// is read once; the rest are kept as their ids, sizes and places and read again a page at a time,
// a page's stretch of the board in list order, as the answer is written. Each later page checks
// the caller's credential and access again; a note deleted since, or moved to another board, is
// left out.
#include <cstddef>
#include <functional>
#include <optional>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/list_answer.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/api/state.hpp"

namespace kuv::api::ops {

// Fewer bytes than any note's record takes: two ids, two times and the members always present.
inline constexpr std::size_t kLeastNoteBytes = 250;

// The notes of the board, checked readable by the caller first; none when `admission` refused
// them. `adjust`, when given, changes each record before it is written (a face's own view).
ApiResult<std::optional<ListAnswer>> open_board_notes(
    const AppState& state, const Caller& caller, const storage::Uuid& board_id,
    AnswerAdmission& admission, ListForm form, std::function<void(NoteMetadata&)> adjust = nullptr);

}  // namespace kuv::api::ops
