#pragma once
// A limit per client address (the key of `address_key`) and per network (`network_of`: an IPv4
// /24, an IPv6 /48) over a window, in memory that no number of addresses fills. An address may
// be admitted `per_address` times in any window, a network `network_share` times that; there is
// no count shared by everyone, so a peer that spends its own allowance refuses nobody else.
//
// The counts are estimates kept in count-min sketches, one per level (address, network) and
// half window: `kRows` rows of counters, a key counted in one counter of each row (picked by a
// keyed hash, so that no peer can choose addresses that meet in the same counters), its count
// the least of them. An estimate is never below the true count, so forgetting never gives a
// spent address room; it is above only where other keys filled all its counters, and each call
// raises only the counters that hold its least (conservative update), so it takes about
// `counters` times the allowance of calls within a window and a half before a fresh address
// finds its counters full. The rows' width is sized above what the server admits in that time.
//
// A call counts from its half window until the end of the second half window after it: for
// between one window and one and a half, so that no window holds more than the allowance. The
// counters of a half window are dropped together, when it ends. There is no refund: a call
// admitted stays counted. Memory: 2 bytes a counter, `kRows` x `counters` for each of the
// three half windows an address level keeps, and the network level a `network_share`th of that;
// a half window's counters are made at its first call. Safe to share across threads.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "kuv/platform/limits.hpp"

namespace kuv::api::ops {

class AddressSketch {
  public:
    using Clock = std::chrono::steady_clock;
    // Rows of each sketch: with eight, a fresh key is refused only when eight counters are full.
    static constexpr std::size_t kRows = 8;
    // A counter holds at most this; an allowance above it counts as this (KUV_LIMITS refuses
    // rows that would make one, and rows too narrow: the relations in kuv/platform/limits.hpp).
    static constexpr std::uint32_t kMaxCount = platform::kSketchCountMost;

    struct Limits {
        std::size_t per_address = 1;
        Clock::duration window = std::chrono::hours(1);
        // Counters of each row of the address level; the network level has a `network_share`th.
        std::size_t counters = 1;
        std::size_t network_share = 1;
    };

    // Every member at least 1 (the window at least a second).
    explicit AddressSketch(Limits limits);

    // None when both the address and its network have room, and the call is then counted at
    // both; otherwise counts nothing and gives how long the client is refused: until enough of
    // its counted calls have left (at least one second).
    std::optional<std::chrono::seconds> refused_for(std::string_view client,
                                                    Clock::time_point now = Clock::now());

  private:
    static constexpr std::size_t kSlices = 3;  // the half windows a call counts in

    // One level's sketches, a half window each (by the half window's number modulo kSlices);
    // a sketch holds kRows x width counters, empty until its first call.
    struct Level {
        std::uint32_t allowance = 0;
        std::size_t width = 0;
        std::array<std::vector<std::uint16_t>, kSlices> slices;
    };
    using Cells = std::array<std::size_t, kRows>;

    Cells cells_of(const Level& level, std::string_view key) const;
    // Drops the half windows that have ended by `half`.
    void rotate(std::int64_t half);
    // How long `cells` are refused at `level` in half window `half`, or none when they have room.
    std::optional<Clock::time_point> refused_until(const Level& level, const Cells& cells,
                                                   std::int64_t half) const;
    void count(Level& level, const Cells& cells, std::int64_t half);

    const Clock::duration half_;
    std::array<std::uint8_t, 32> hash_key_;
    std::mutex mutex_;
    std::int64_t current_ = 0;  // the latest half window seen
    Level address_;
    Level network_;
};

}  // namespace kuv::api::ops
