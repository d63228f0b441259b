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

// Whether the named throttle of `state` admits one call of `client` at `now`.
bool admits(const AppState& state, int throttle, const std::string& client, Clock::time_point now) {
    switch (throttle) {
        case 0:
            return state.link_throttle->try_acquire(client, now);
        case 1:
            return state.link_init_throttle->try_acquire(client, now);
        case 2:
            return !state.oauth_register_throttle->refused_for(client, now);
        default:
            return !state.open_registration_throttle->refused_for(client, now);
    }
}

TEST(StateLimits, EachThrottleTakesItsOwnRows) {
    struct Case {
        std::uint64_t Limits::*per_address;
        std::uint64_t Limits::*window_s;
        std::uint64_t Limits::*total;  // none for the throttles without a total
    };
    const Case cases[] = {
        {&Limits::link_miss_per_address, &Limits::link_miss_window_s, &Limits::link_miss_total},
        {&Limits::link_start_per_address, &Limits::link_start_window_s, &Limits::link_start_total},
        {&Limits::client_register_per_address, &Limits::client_register_window_s, nullptr},
        {&Limits::open_register_per_address, &Limits::open_register_window_s, nullptr},
    };
    const auto t0 = Clock::now();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        Limits limits;
        limits.*cases[i].per_address = 1;
        limits.*cases[i].window_s = 5;
        AppState state(AppState::Options{.limits = limits});
        for (int other = 0; other < 4; ++other) {
            ASSERT_TRUE(admits(state, other, "a", t0)) << other;
            // One a window for the throttle lowered; the others keep their defaults.
            EXPECT_EQ(admits(state, other, "a", t0), other != i) << other;
        }
        EXPECT_TRUE(admits(state, i, "a", t0 + std::chrono::seconds(8)));

        if (!cases[i].total) continue;
        Limits shared;
        shared.*cases[i].total = 1;
        AppState totals(AppState::Options{.limits = shared});
        EXPECT_TRUE(admits(totals, i, "a", t0));
        EXPECT_FALSE(admits(totals, i, "b", t0));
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
