#pragma once
// Memory held for answers that wait on their readers: the ids and a page of rows of a long list,
// the text made from them, and the text of any answer until the connection has taken it. Clients
// that ask and read slowly or never would otherwise hold all of that each, so the server keeps
// one budget for all of them, and one caller (an identity, else the address) may hold at most its
// share of it, counted from the first byte of every answer: no number of answers holds memory
// outside the budget. A hold that does not fit is refused, and the route waits for room or
// answers 503 with Retry-After (kuv/api/held_answer.hpp owns that rule). A hold only grows where
// it fits (`grow_to`) and gives memory back as its reader takes the text (`shrink_to`); the one
// exception is the answer of a write already done (`force_to`), whose refusal would lose what
// the write did. Thread-safe; a Hold is used by one thread at a time.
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

        // Grows to `total`, checked as a new hold is: false, and the hold as it was, when the
        // growth does not fit. A smaller `total` shrinks it.
        bool grow_to(std::size_t total);
        // Shrinks to `total`; a larger one leaves it as it is.
        void shrink_to(std::size_t total);
        // Sets it to `total` unchecked: only for the answer of a write already done.
        void force_to(std::size_t total);
        std::size_t bytes() const { return bytes_; }
        // False for a hold that was never taken (no budget behind it).
        bool taken() const { return memory_ != nullptr; }

      private:
        friend class AnswerMemory;
        void release();
        std::shared_ptr<AnswerMemory> memory_;
        std::string holder_;
        std::size_t bytes_ = 0;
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
    bool may_fit(std::size_t bytes) const { return bytes <= share_ && bytes <= total_; }
    // Fires `wake` once a hold of `bytes` for `holder` would fit (at once when it does now), on
    // the thread that gave the memory back; it never waits itself.
    void when_room(const std::string& holder, std::size_t bytes, std::shared_ptr<Wake> wake);
    // What `holder` holds now, all its answers together.
    std::size_t held_by(const std::string& holder) const;

  private:
    struct Waiter {
        std::string holder;
        std::size_t bytes;
        std::shared_ptr<Wake> wake;
    };
    bool fits(const std::string& holder, std::size_t bytes) const;
    // Moves `holder`'s count from `from` to `to`, checked when `check` and it grows; false when
    // refused. Wakes the waiters that fit once it shrinks.
    bool change(const std::string& holder, std::size_t from, std::size_t to, bool check);

    const std::size_t total_;
    const std::size_t share_;
    mutable std::mutex mutex_;
    std::size_t used_ = 0;
    std::map<std::string, std::size_t, std::less<>> by_holder_;
    std::vector<Waiter> waiters_;
};

}  // namespace kuv::api
