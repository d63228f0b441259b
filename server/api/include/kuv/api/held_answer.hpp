#pragma once
// The one rule of answers that keep rows or text for their reader, which is every answer past
// the whole-answer bound: the export, note and block lists, backlinks, pages, tags, the journal,
// MCP tool results and resources. The hold is taken inside the read, at once from a count before
// the rows are read (AnswerAdmission), against the caller's share of the answer memory
// (answer_memory.hpp); a read that does not fit gives up what it read and waits for room without
// holding a pool thread (it runs again once another answer gives memory back, for at most
// kAnswerMemoryWait), and is then answered 503 with Retry-After and the JSON error body, as is at
// once an answer larger than a caller's share. The hold travels with the body (AnswerLoad) until
// the connection is done with it, sent or its client gone.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/answer_memory.hpp"
#include "kuv/api/state.hpp"
#include "kuv/http/request.hpp"
#include "kuv/http/response.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::api {

// 503, "Retry-After" and the JSON error body with kAnswersBusyMessage.
http::Response answers_busy();

// The answer to a read of `bytes` that did not fit for `holder`: the request runs again once it
// may (answered with run_again_when, which holds no pool thread), until kAnswerMemoryWait has
// passed since it first waited; then, or at once when `bytes` is more than a caller's share or
// the request cannot wait, answers_busy().
http::Response wait_for_answer_room(const AppState& state, const std::string& holder,
                                    std::size_t bytes, const http::Request& request);

// A hold of a whole answer's `bytes` of text for `holder`, or none when it does not fit; a
// text up to kWholeAnswer costs nothing.
std::optional<AnswerMemory::Hold> hold_text(const AppState& state, const std::string& holder,
                                            std::size_t bytes);

// A GET answer made whole (its own `body`) past kWholeAnswer, kept with its hold until the
// connection has sent it; one that does not fit waits or is busy as wait_for_answer_room says.
// Any other answer as it is.
http::Response held_whole_answer(const AppState& state, const std::string& holder,
                                 const http::Request& request, http::Response response);

}  // namespace kuv::api
