#pragma once
// Memory held for answers that wait on their readers: the rows of a long list, read in one view,
// and the text made from them, until the client has taken it. Clients that ask and read slowly
// or never would otherwise hold a list's rows each, so the server keeps one budget for all of
// them: a hold that does not fit is refused, and the route answers 503 with Retry-After. Beside
// the total, one holder (an identity) may hold at most a quarter of it once it holds anything, so
// that one identity cannot take it all; a single hold larger than the whole budget is granted
// only while nothing else is held. A hold follows what its answer still keeps (`resize`): rows
// not yet made into text and text the connection has not taken, so a reader that keeps up gives
// the memory back as it reads. Holds under kUncountedAnswerBytes cost nothing: such rows make an
// answer held like any short one.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kuv/platform/limits.hpp"

namespace kuv::api {

inline constexpr std::size_t kUncountedAnswerBytes = platform::kDefaultLimits.answer_uncounted;
// What the route tells a client that was refused.
inline constexpr std::chrono::seconds kAnswerRetryAfter{5};
// How long a list that does not fit waits for others to be taken before it is refused: readers
// that keep up give their memory back within it, so lists asked at once take turns instead.
inline constexpr std::chrono::seconds kAnswerMemoryWait{
    platform::kDefaultLimits.answer_memory_wait_s};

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

        // What the answer keeps now, more or less than when taken; unchecked, since it was
        // admitted. A hold that cost nothing stays so.
        void resize(std::size_t bytes);
        std::size_t bytes() const { return bytes_; }

      private:
        friend class AnswerMemory;
        void release();
        std::shared_ptr<AnswerMemory> memory_;
        std::string holder_;
        std::size_t bytes_ = 0;
    };

    // A hold of `bytes` for `holder`, or none when it does not fit.
    std::optional<Hold> take(const std::string& holder, std::size_t bytes);
    // Waits until a hold of `bytes` for `holder` would fit, or `until`; whether it would.
    bool wait_for_room(const std::string& holder, std::size_t bytes,
                       std::chrono::steady_clock::time_point until);

  private:
    bool fits(const std::string& holder, std::size_t bytes) const;
    void change(const std::string& holder, std::size_t from, std::size_t to);

    const std::size_t total_;
    std::mutex mutex_;
    std::condition_variable given_back_;
    std::size_t used_ = 0;
    std::map<std::string, std::size_t, std::less<>> by_holder_;
};

}  // namespace kuv::api
