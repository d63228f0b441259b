#pragma once
// A limit per client address (the key of `address_key`) over a sliding window, with no count
// shared by everyone: a peer that spends its own allowance refuses nobody else. The state lives
// in this process only and is bounded: at most `per_client` time stamps for each of at most
// `max_clients` addresses. When that many addresses are live a new one takes the place of the
// address that was admitted least recently, so a new peer is never refused for want of room.
// Safe to share across threads.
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
        std::size_t per_client = platform::kDefaultLimits.client_register_per_address;
        Clock::duration window =
            std::chrono::seconds(platform::kDefaultLimits.client_register_window_s);
        std::size_t max_clients = platform::kDefaultLimits.client_register_addresses;
    };

    // `per_client` and `max_clients` at least 1.
    explicit AddressLimit(Limits limits) : limits_(limits) {}

    // Counts one call of the client when its allowance has room (none); otherwise counts nothing
    // and gives the time until the oldest counted call leaves the window (at least one second).
    std::optional<std::chrono::seconds> try_acquire(std::string_view client,
                                                    Clock::time_point now = Clock::now());
    // After a call admitted by `try_acquire` did not take place: it does not count.
    void refund(std::string_view client);

  private:
    void make_room(Clock::time_point now);

    Limits limits_;
    std::mutex mutex_;
    // Per client, its admitted calls within the window, oldest first.
    std::unordered_map<std::string, std::vector<Clock::time_point>> clients_;
};

}  // namespace kuv::api::ops
