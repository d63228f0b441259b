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
#include <string_view>
#include <utility>

#include "kuv/api/answer_memory.hpp"
#include "kuv/api/handler.hpp"
#include "kuv/api/state.hpp"
#include "kuv/http/request.hpp"
#include "kuv/http/response.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::api {

inline constexpr std::size_t kWholeAnswer = platform::kDefaultLimits.whole_answer;

// What an answer keeps in memory for its reader, counted for as long as it does: `unmade`, the
// bytes of its rows not yet made into text (kept up to date by the pieces' maker), and its text
// until the connection has taken it.
struct AnswerLoad {
    AnswerMemory::Hold hold;
    std::size_t unmade = 0;
};

// Handed to a read that keeps its rows for the answer: the read tells it what the rows will take,
// from a count, before it reads them, and stops when told they do not fit, so that a read once
// admitted is never refused halfway by others' reads growing beside it.
class AnswerAdmission {
  public:
    AnswerAdmission(const std::shared_ptr<AnswerMemory>& memory, const std::string& holder)
        : hold_(memory->take(holder, 0).value_or(AnswerMemory::Hold{})) {}

    // The rows take `bytes`; false when that does not fit.
    bool admit(std::size_t bytes) {
        if (hold_.grow(bytes)) return true;
        refused_ = bytes;
        return false;
    }
    // What did not fit, once admit() said so.
    std::size_t refused() const { return refused_; }
    // The hold of what was admitted, for the answer to carry.
    std::shared_ptr<AnswerLoad> load() && {
        auto load = std::make_shared<AnswerLoad>();
        load->hold = std::move(hold_);
        return load;
    }

  private:
    AnswerMemory::Hold hold_;
    std::size_t refused_ = 0;
};

// The message of a read refused because too many answers wait for their readers.
inline constexpr std::string_view kAnswersBusyMessage =
    "unavailable: too many answers wait for their readers, retry later";

// 503, "Retry-After" and the JSON error body with kAnswersBusyMessage.
http::Response answers_busy();

// The answer to a read of `bytes` that did not fit for `holder`: the request runs again once it
// may (answered with run_again_when, which holds no pool thread), until kAnswerMemoryWait has
// passed since it first waited; then, or at once when `bytes` is more than a caller's share or
// the request cannot wait, answers_busy().
http::Response wait_for_answer_room(const AppState& state, const std::string& holder,
                                    std::size_t bytes, const http::Request& request);

// Reads with `read(AnswerAdmission&)`, which gives ApiResult<std::optional<Rows>> (none when the
// admission refused the rows), then answers `answer(rows, load)`; a refusal waits or is busy as
// wait_for_answer_room says.
template <class Read, class Answer>
HandlerResult held_read(const AppState& state, const std::string& holder,
                        const http::Request& request, Read read, Answer answer) {
    AnswerAdmission admission(state.answer_memory, holder);
    auto rows = read(admission);
    if (!rows) return reject(rows.error());
    if (!*rows) return wait_for_answer_room(state, holder, admission.refused(), request);
    return answer(std::move(**rows), std::move(admission).load());
}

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
