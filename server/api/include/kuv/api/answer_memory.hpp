#pragma once
// Memory held for answers that wait on their readers: the ids and a page of rows of a long list,
// the text made from them, and the text of any answer until the connection has taken it. Clients
// that ask and read slowly or never would otherwise hold all of that each, so the server keeps
// one budget for all of them, counted from the first byte of every answer: no number of answers
// holds memory outside the budget. A hold that does not fit is refused, and the route waits for
// room or answers 503 with Retry-After (kuv/api/held_answer.hpp owns that rule). A hold only
// grows where it fits (`grow_to`) and gives memory back as its reader takes the text
// (`shrink_to`); the one exception is the answer of a write already done (`force_to`), whose
// refusal would lose what the write did. Thread-safe; a Hold is used by one thread at a time.
//
// Holds cannot be taken back (a slow reader keeps its rows until it is done, hours at a low
// pace), so the budget keeps room for callers that hold little before they come. Each hold counts
// against its caller's identity and its network (AnswerHolder), and a growth of `b` fits when
//
//   1. the identity stays within its share and the budget within its total, and
//   2. either the identity stays within its floor (it holds less than a small list's answer or
//      two: it may take the kept part, whatever its network and the others hold),
//   3. or the budget leaves the kept part and the network stays within one share (many identities
//      of one network share one share, however many accounts they registered).
//
// With `share + kept <= total` (a relation of the limits) a caller alone is held back by its
// share only.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/platform/limits.hpp"

namespace kuv::api {

// What the route tells a client that was refused.
inline constexpr std::chrono::seconds kAnswerRetryAfter{5};
// How long a list that does not fit waits for others to be taken before it is refused: readers
// that keep up give their memory back within it, so lists asked at once take turns instead.
inline constexpr std::chrono::seconds kAnswerMemoryWait{
    platform::kDefaultLimits.answer_memory_wait_s};

// Whom a hold counts against: the caller's identity (or whatever else names it) and the network
// its requests come from (kuv/api/address_key.hpp's network_key of the client address, the
// forwarded one behind a trusted proxy). A holder with no request behind it (the server's own,
// tests) is a network of its own.
struct AnswerHolder {
    std::string identity;
    std::string network;

    static AnswerHolder alone(std::string identity) {
        std::string network = identity;
        return {std::move(identity), std::move(network)};
    }
};

class AnswerMemory : public std::enable_shared_from_this<AnswerMemory> {
  public:
    // The limits of the same names (platform/limits.hpp), in bytes.
    struct Limits {
        std::size_t total;  // answer_memory
        std::size_t share;  // answer_share: of one identity, and of one network past floors
        std::size_t kept;   // answer_kept: left for identities under their floor
        std::size_t floor;  // answer_floor
    };
    explicit AnswerMemory(Limits limits) : limits_(limits) {}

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
        AnswerHolder holder_;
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
    std::optional<Hold> take(const AnswerHolder& holder, std::size_t bytes);
    // Whether a hold of `bytes` may ever fit: not when it is larger than a caller's share (which
    // a caller alone may always take, as the budget then leaves the kept part).
    bool may_fit(std::size_t bytes) const {
        return bytes <= limits_.share && bytes <= limits_.total;
    }
    // Fires `wake` once a hold of `bytes` for `holder` would fit (at once when it does now), on
    // the thread that gave the memory back; it never waits itself.
    void when_room(const AnswerHolder& holder, std::size_t bytes, std::shared_ptr<Wake> wake);
    // What the identity `identity` holds now, all its answers together.
    std::size_t held_by(std::string_view identity) const;
    // What all holds of `network` hold now.
    std::size_t held_by_network(std::string_view network) const;

  private:
    struct Waiter {
        AnswerHolder holder;
        std::size_t bytes;
        std::shared_ptr<Wake> wake;
    };
    using Counts = std::map<std::string, std::size_t, std::less<>>;
    // The rule at the top.
    bool fits(const AnswerHolder& holder, std::size_t bytes) const;
    // Moves `holder`'s count from `from` to `to`, checked when `check` and it grows; false when
    // refused. Wakes the waiters that fit once it shrinks.
    bool change(const AnswerHolder& holder, std::size_t from, std::size_t to, bool check);

    const Limits limits_;
    mutable std::mutex mutex_;
    std::size_t used_ = 0;
    Counts by_identity_;
    Counts by_network_;
    std::vector<Waiter> waiters_;
};

}  // namespace kuv::api
