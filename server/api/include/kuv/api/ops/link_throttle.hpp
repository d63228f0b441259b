#pragma once
// The brake on guessing pairing codes. A code has 10,000 values and a link session lives 300
// seconds, and a live session's code answers its token (and, once confirmed, a device token) to
// anyone. Lookups that find nothing are therefore limited per client and in total over a sliding
// window; with the default limits at most 150 codes can be tried in any 300 seconds, whoever
// tries them. While a limit is reached every lookup by code is refused, hits included, so a
// refusal tells nothing about the code.
//
// The same limits, counting every admitted call, bound new link sessions (see AppState).
//
// The count per client is an `AddressLimit`; this adds the count shared by everyone. The state
// lives in this process only and is bounded: one time stamp per counted miss (at most `total` of
// them are live) and at most `max_clients` client entries. Each live entry holds a miss that the
// total holds too, so with `max_clients` above `total` a new client always finds room. Safe to
// share across threads.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string_view>

#include "kuv/api/ops/address_limit.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::api::ops {

class LinkCodeThrottle {
  public:
    using Clock = AddressLimit::Clock;

    struct Limits {
        std::size_t per_client = platform::kDefaultLimits.link_miss_per_address;
        std::size_t total = platform::kDefaultLimits.link_miss_total;
        Clock::duration window = std::chrono::seconds(platform::kDefaultLimits.link_miss_window_s);
        std::size_t max_clients = platform::kDefaultLimits.link_miss_addresses;
        // The allowances a network has once every client entry is live (AddressLimit).
        std::size_t network_share = platform::kDefaultLimits.register_network_share;
    };

    LinkCodeThrottle() : LinkCodeThrottle(Limits{}) {}
    explicit LinkCodeThrottle(Limits limits)
        : limits_(limits),
          per_client_({.per_client = limits.per_client,
                       .window = limits.window,
                       .max_clients = limits.max_clients,
                       .network_share = limits.network_share}) {}

    // Before a lookup: false when the client or everyone has used up the window's misses. True
    // counts the lookup as a miss until `refund` says it found a session.
    bool try_acquire(std::string_view client, Clock::time_point now = Clock::now());
    // After a lookup admitted by `try_acquire` found a session: it does not count.
    void refund(std::string_view client);

  private:
    Limits limits_;
    std::mutex mutex_;
    std::deque<Clock::time_point> all_;
    AddressLimit per_client_;
};

}  // namespace kuv::api::ops
