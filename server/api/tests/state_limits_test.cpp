// The state's throttles take the limits start-up passes, each from its own rows of the limits
// table: a throttle wired to another's rows would keep its old numbers unseen.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "kuv/api/ops/address_limit.hpp"
#include "kuv/api/ops/link_throttle.hpp"
#include "kuv/api/state.hpp"

namespace kuv::api {
namespace {

using Clock = ops::AddressLimit::Clock;
using platform::Limits;

// Each throttle of the state, named after its rows, and whether it admits one call.
struct Throttle {
    std::string rows;
    std::function<bool(const AppState&, const std::string&, Clock::time_point)> admits;
    std::uint64_t Limits::*per_address;
    std::uint64_t Limits::*window_s;
    // The row at which 1 lets one client's call refuse another's: the total of all clients, or
    // the counters a sketch keeps them in.
    std::uint64_t Limits::*shared;
};

const Throttle kThrottles[] = {
    {"link_miss",
     [](const AppState& s, const std::string& c, Clock::time_point t) {
         return s.link_miss_throttle->try_acquire(c, t);
     },
     &Limits::link_miss_per_address, &Limits::link_miss_window_s, &Limits::link_miss_total},
    {"link_start",
     [](const AppState& s, const std::string& c, Clock::time_point t) {
         return s.link_start_throttle->try_acquire(c, t);
     },
     &Limits::link_start_per_address, &Limits::link_start_window_s, &Limits::link_start_total},
    {"client_register",
     [](const AppState& s, const std::string& c, Clock::time_point t) {
         return !s.client_register_throttle->refused_for(c, t);
     },
     &Limits::client_register_per_address, &Limits::client_register_window_s,
     &Limits::client_register_counters},
    {"open_register",
     [](const AppState& s, const std::string& c, Clock::time_point t) {
         return !s.open_register_throttle->refused_for(c, t);
     },
     &Limits::open_register_per_address, &Limits::open_register_window_s,
     &Limits::open_register_counters},
};

TEST(StateLimits, EachThrottleTakesItsOwnRows) {
    const auto t0 = Clock::now();
    for (const Throttle& lowered : kThrottles) {
        SCOPED_TRACE(lowered.rows);
        Limits limits;
        limits.*lowered.per_address = 1;
        limits.*lowered.window_s = 5;
        AppState state(AppState::Options{.limits = limits});
        for (const Throttle& other : kThrottles) {
            ASSERT_TRUE(other.admits(state, "a", t0)) << other.rows;
            // One a window for the throttle lowered; the others keep their defaults.
            EXPECT_EQ(other.admits(state, "a", t0), &other != &lowered) << other.rows;
        }
        // A window and a half later (what a sketch may keep a call for), room again.
        EXPECT_TRUE(lowered.admits(state, "a", t0 + std::chrono::seconds(8)));

        Limits shared;
        shared.*lowered.per_address = 1;
        shared.*lowered.shared = 1;
        AppState one(AppState::Options{.limits = shared});
        EXPECT_TRUE(lowered.admits(one, "a", t0));
        EXPECT_FALSE(lowered.admits(one, "b", t0));
    }
}

TEST(StateLimits, TheLinkThrottlesGiveANetworkTheSharedAllowanceSet) {
    // Once every address entry is live, a new address counts under its network, with
    // `register_network_share` allowances of one address.
    struct LinkRows {
        const Throttle& throttle;
        std::uint64_t Limits::*addresses;
    };
    const LinkRows links[] = {{kThrottles[0], &Limits::link_miss_addresses},
                              {kThrottles[1], &Limits::link_start_addresses}};
    const auto t0 = Clock::now();
    for (const LinkRows& link : links) {
        SCOPED_TRACE(link.throttle.rows);
        Limits limits;
        limits.*link.throttle.per_address = 1;
        limits.*link.throttle.shared = 1000;  // the total of all addresses never binds here
        limits.*link.addresses = 1;
        limits.register_network_share = 3;  // the default, 10, would admit 10
        AppState state(AppState::Options{.limits = limits});
        ASSERT_TRUE(link.throttle.admits(state, "192.0.2.1", t0));  // fills the address entries
        for (int i = 2; i <= 4; ++i)
            EXPECT_TRUE(link.throttle.admits(state, "192.0.2." + std::to_string(i), t0)) << i;
        EXPECT_FALSE(link.throttle.admits(state, "192.0.2.5", t0));
    }
}

TEST(StateLimits, TheUnusedClientBoundTakesItsRows) {
    Limits limits;
    limits.unused_clients = 7;
    limits.unused_client_lifetime_s = 9;
    AppState state(AppState::Options{.limits = limits});
    EXPECT_EQ(state.unused_clients.max_unused, 7u);
    EXPECT_EQ(state.unused_clients.lifetime, std::chrono::seconds(9));
}

}  // namespace
}  // namespace kuv::api
