#pragma once
// What a read that keeps rows for its answer takes from the answer memory (answer_memory.hpp),
// below the handler layer so that the operations can take it: the admission, asked before the
// rows are read, and the load that travels with the answer while its reader takes it. How a
// refusal is answered over HTTP is kuv/api/held_answer.hpp's.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "kuv/api/answer_memory.hpp"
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
        if (hold_.grow_to(bytes)) return true;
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

}  // namespace kuv::api
