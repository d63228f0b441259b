#pragma once
// The one rule of a read refused room in its caller's share of the answer memory
// (answer_memory.hpp), which every face asks: a REST list and a REST answer made whole
// (held_answer.hpp), an MCP reply alone and each call of a batch (the transport's waits and the
// list tools' errors). A refusal that waiting may change waits for room, holding no thread, for
// at most kAnswerMemoryWait from when it was first refused, and is then busy: 503 with
// Retry-After, or the tool's busy error, both with kAnswersBusyMessage. One that no wait changes
// (more than a caller may ever hold, AnswerMemory::may_fit) fails at once with what to change:
// the 500 naming answer_share, or the tool's error of the same text.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/answer_memory.hpp"
#include "kuv/api/api_error.hpp"
#include "kuv/api/state.hpp"
#include "kuv/http/response.hpp"

namespace kuv::api {

// The message of a read refused because too many answers wait for their readers.
inline constexpr std::string_view kAnswersBusyMessage =
    "unavailable: too many answers wait for their readers, retry later";
// The message of a list with a row larger than a caller may ever hold: no wait changes it.
inline constexpr std::string_view kAnswerShareMessage =
    "a page of this list is larger than answer_share lets one caller hold: the server's "
    "answer_share must be raised";
// The same of an answer made whole (a record, or a short list sent with its length).
inline constexpr std::string_view kWholeAnswerShareMessage =
    "this answer is larger than answer_share lets one caller hold: the server's answer_share "
    "must be raised";

class AnswerRefusal {
  public:
    // What was refused: a list written in pages, or an answer made whole (which message says
    // what could never fit).
    enum class Of { list, whole };

    // `asked` bytes of `holder`'s share, refused; `held` of them the answer holds already and
    // keeps while it waits (a batch's room for its text), so that the wait is for the rest.
    AnswerRefusal(const AppState& state, AnswerHolder holder, std::size_t asked, Of of,
                  std::size_t held = 0);
    // The refusal of the admission's last list (AnswerAdmission::refused), with what the answer
    // keeps while it waits; none when its lists were admitted.
    static std::optional<AnswerRefusal> of_list(const AppState& state,
                                                const AnswerAdmission& admission,
                                                std::size_t held = 0);

    // The error of a refusal that no wait changes, with what to change; none when the read may
    // fit once others are taken.
    std::optional<ApiError> never() const;
    // The wait of a read that may fit later, first refused at `since`: it resumes once the read
    // may fit (AnswerMemory::when_room) or kAnswerMemoryWait after `since`, whichever comes
    // first, holding no thread meanwhile (as http::run_again_when arranges). None for a read that
    // never fits, once that time has passed (the read is then busy), or where nothing can time
    // the wait (no pool or no executor: tests of the handlers alone).
    std::optional<http::RunAgain> wait(std::chrono::steady_clock::time_point since,
                                       const boost::asio::any_io_executor& executor) const;

  private:
    const AppState* state_;
    AnswerHolder holder_;
    std::size_t asked_;
    std::size_t held_;
    Of of_;
};

}  // namespace kuv::api
