#pragma once
// Memory held for answers that wait on their readers: the rows of a long list, read in one view
// and kept until the client has taken the answer made from them. Clients that ask and never read
// would otherwise hold a list's rows each, so the server keeps one budget for all of them: a
// hold that does not fit is refused, and the route answers 503 with Retry-After. Beside the
// total, one holder (an identity) may hold at most a quarter of it once it holds anything, so
// that one identity cannot take it all; a single hold larger than the whole budget is granted
// only while nothing else is held. Holds under kWholeAnswerRows cost nothing: such rows make an
// answer held like any short one.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kuv/platform/limits.hpp"

namespace kuv::api {

inline constexpr std::size_t kAnswerMemory = platform::kDefaultLimits.answer_memory;
inline constexpr std::size_t kWholeAnswerRows = 1024 * 1024;
// What the route tells a client that was refused, in seconds.
inline constexpr int kAnswerRetryAfter = 5;

class AnswerMemory : public std::enable_shared_from_this<AnswerMemory> {
  public:
    explicit AnswerMemory(std::size_t total) : total_(total) {}

    // Gives its bytes back when destroyed.
    class Hold {
      public:
        Hold() = default;
        Hold(Hold&& o) noexcept { *this = std::move(o); }
        Hold& operator=(Hold&& o) noexcept;
        ~Hold() { release(); }

      private:
        friend class AnswerMemory;
        void release();
        std::shared_ptr<AnswerMemory> memory_;
        std::string holder_;
        std::size_t bytes_ = 0;
    };

    // A hold of `bytes` for `holder`, or none when it does not fit.
    std::optional<Hold> take(const std::string& holder, std::size_t bytes);

  private:
    void give_back(const std::string& holder, std::size_t bytes);

    const std::size_t total_;
    std::mutex mutex_;
    std::size_t used_ = 0;
    std::map<std::string, std::size_t, std::less<>> by_holder_;
};

}  // namespace kuv::api
