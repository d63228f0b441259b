#pragma once
// The one way an answer that keeps rows for its reader is let in (answer_load.hpp): made by the
// face that answers (a REST list's handler, an MCP reply) and handed to the operations that open
// its lists, below the handler layer. Each list is admitted for what it keeps at most, from its
// size, before its rows are read, so that a list once admitted is never refused halfway by others'
// lists growing beside it; the answer is registered among the live streams before the first list
// checks its caller's credential, so that a deletion of the device either refuses the list there
// or ends the answer later. How a refusal is answered over HTTP is kuv/api/held_answer.hpp's.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "kuv/api/answer_load.hpp"
#include "kuv/api/answer_memory.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/state.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::api {

inline constexpr std::size_t kWholeAnswer = platform::kDefaultLimits.whole_answer;

// Whom `caller`'s answers count against: its identity in its request's network, or in a network
// of its own when it was made without a request.
AnswerHolder answer_holder(const Caller& caller);

class AnswerAdmission {
  public:
    // For `caller`'s answer, in its holder's share (answer_holder); registered among the live
    // streams of its device when its first list is admitted.
    AnswerAdmission(const AppState& state, const Caller& caller);
    // For a holder with no device to watch.
    AnswerAdmission(const std::shared_ptr<AnswerMemory>& memory, const AnswerHolder& holder);

    // The answer registered among the live streams, once, ahead of the credential check of the
    // read that admits its first list.
    void watch();
    // A list that keeps `bytes` at most; false when that does not fit.
    bool admit(std::size_t bytes);
    // What did not fit when the last admit() said so; 0 before, and once a later one fits (a list
    // that keeps fewer of its rows instead).
    std::size_t refused() const { return refused_; }
    // The answer's next request (a batch's next call) is admitted from here on: what did not fit
    // for the one before is not its refusal.
    void next_request() { refused_ = 0; }
    // The answer's load, which its lists and its pump share.
    const std::shared_ptr<AnswerLoad>& load() const { return load_; }
    const AnswerHolder& holder() const { return holder_; }

  private:
    std::shared_ptr<AnswerLoad> load_;
    AnswerHolder holder_;
    std::shared_ptr<LiveStreams> streams_;
    platform::Uuid identity_, device_;
    bool watched_ = false;
    std::size_t refused_ = 0;
};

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

}  // namespace kuv::api
