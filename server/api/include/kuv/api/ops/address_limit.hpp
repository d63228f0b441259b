#pragma once
// A limit per client address (the key of `address_key`) over a sliding window, with no count
// shared by everyone: a peer that spends its own allowance refuses nobody else. The state lives
// in this process only and is bounded: at most `max_clients` addresses and as many networks
// (`network_of`), each with its admitted calls of the window. An entry is let go only once its
// window has passed, when it counts nothing any more, so forgetting never gives an address a
// fresh count. While every address entry is live a new address is counted under its network
// (an IPv6 /48, an IPv4 /24) with `network_share` times the allowance, shared by all the
// addresses of that network that found no room; while every network entry is live too, a new
// address waits until the first of them lapses. Safe to share across threads.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kuv/platform/limits.hpp"

namespace kuv::api::ops {

class AddressLimit {
  public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::size_t per_client = platform::kDefaultLimits.link_miss_per_address;
        Clock::duration window = std::chrono::seconds(platform::kDefaultLimits.link_miss_window_s);
        std::size_t max_clients = platform::kDefaultLimits.link_miss_addresses;
        // A network stands for many addresses, of which only those that found no room of their
        // own share its count.
        std::size_t network_share = platform::kDefaultLimits.register_network_share;
    };

    // `per_client`, `max_clients` and `network_share` at least 1.
    explicit AddressLimit(Limits limits) : limits_(limits) {}

    // None when the client's allowance has room, and the call is then counted; otherwise
    // counts nothing and gives how long the client is refused: until the oldest counted call
    // leaves the window (at least one second).
    std::optional<std::chrono::seconds> refused_for(std::string_view client,
                                                    Clock::time_point now = Clock::now());
    // After a call admitted by `refused_for` did not take place: it does not count.
    void refund(std::string_view client);

  private:
    using Calls = std::vector<Clock::time_point>;
    struct Table {
        std::unordered_map<std::string, Calls> entries;
        // No entry lapses before this, so a full table is searched for lapsed ones only after:
        // lowered as entries are made or refunded, raised only by a search.
        Clock::time_point next_lapse{};
    };

    // Whether `table` has room for one more entry, after letting go of those that lapsed.
    bool has_room(Table& table, Clock::time_point now) const;

    Limits limits_;
    std::mutex mutex_;
    // Per address and per network, the admitted calls within the window, oldest first.
    Table clients_;
    Table networks_;
};

}  // namespace kuv::api::ops
