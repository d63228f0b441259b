#pragma once
// Memory held for answers that wait on their readers: the rows of a long list, read in one view,
// and the text made from them, until the client has taken it. Clients that ask and read slowly
// or never would otherwise hold a list's rows each, so the server keeps one budget for all of
// them, and one caller (an identity) may hold at most its share of it, its first hold included:
// a hold that does not fit is refused, and the route answers 503 with Retry-After
// (kuv/api/held_answer.hpp owns that rule). A hold follows what its answer still keeps
// (`resize`): rows not yet made into text and text the connection has not taken, so a reader
// that keeps up gives the memory back as it reads. Holds under kUncountedAnswerBytes cost
// nothing while they stay under it: such rows make an answer held like any short one.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
    AnswerMemory(std::size_t total, std::size_t share) : total_(total), share_(share) {}

    // Gives its bytes back when destroyed.
    class Hold {
      public:
        Hold() = default;
        Hold(Hold&& o) noexcept { *this = std::move(o); }
        Hold& operator=(Hold&& o) noexcept;
        ~Hold() { release(); }

        // What the answer keeps now, more or less than when taken; unchecked, since it was
        // admitted. A hold that cost nothing starts to count once it reaches the uncounted size.
        void resize(std::size_t bytes);
        // The same, `total` checked as a new hold is: false, and the hold as it was, when the
        // growth does not fit. A hold that cost nothing starts to count once it reaches the
        // uncounted size.
        bool grow_to(std::size_t total);
        std::size_t bytes() const { return bytes_; }

      private:
        friend class AnswerMemory;
        void release();
        std::size_t charged() const { return counted_ ? bytes_ : 0; }
        std::shared_ptr<AnswerMemory> memory_;
        std::string holder_;
        std::size_t bytes_ = 0;
        bool counted_ = false;
    };

    // Called once, by whichever comes first: the room it waits for, or its caller's own timer.
    class Wake {
      public:
        explicit Wake(std::move_only_function<void()> fn) : fn_(std::move(fn)) {}
        void fire();
        bool fired() const { return fired_.load(); }

      private:
        std::atomic<bool> fired_{false};
        std::move_only_function<void()> fn_;
    };

    // A hold of `bytes` for `holder`, or none when it does not fit.
    std::optional<Hold> take(const std::string& holder, std::size_t bytes);
    // Whether a hold of `bytes` may ever fit: not when it is larger than a caller's share.
    bool may_fit(std::size_t bytes) const {
        return bytes < kUncountedAnswerBytes || (bytes <= share_ && bytes <= total_);
    }
    // Fires `wake` once a hold of `bytes` for `holder` would fit (at once when it does now), on
    // the thread that gave the memory back; it never waits itself.
    void when_room(const std::string& holder, std::size_t bytes, std::shared_ptr<Wake> wake);

  private:
    struct Waiter {
        std::string holder;
        std::size_t bytes;
        std::shared_ptr<Wake> wake;
    };
    bool fits(const std::string& holder, std::size_t bytes) const;
    void change(const std::string& holder, std::size_t from, std::size_t to);

    const std::size_t total_;
    const std::size_t share_;
    std::mutex mutex_;
    std::size_t used_ = 0;
    std::map<std::string, std::size_t, std::less<>> by_holder_;
    std::vector<Waiter> waiters_;
};

}  // namespace kuv::api
