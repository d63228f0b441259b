// The pairing-code throttle: misses per client and in total within a sliding window, hits not
// counted, memory bounded.
#include <gtest/gtest.h>

#include <string>

#include "kuv/api/ops/link_throttle.hpp"

namespace kuv::api::ops {
namespace {

using std::chrono::seconds;
using Clock = LinkCodeThrottle::Clock;

LinkCodeThrottle::Limits small() {
    return {.per_client = 3, .total = 5, .window = seconds(60), .max_clients = 8};
}

TEST(LinkCodeThrottle, LimitsEachClientWithinTheWindow) {
    LinkCodeThrottle t(small());
    auto t0 = Clock::time_point{} + seconds(1000);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(t.try_acquire("a", t0 + seconds(i)));
    EXPECT_FALSE(t.try_acquire("a", t0 + seconds(10)));
    EXPECT_TRUE(t.try_acquire("b", t0 + seconds(10)));  // another client is not held back
    // The first miss leaves the window 60 s after it was made, and with it one slot.
    EXPECT_FALSE(t.try_acquire("a", t0 + seconds(59)));
    EXPECT_TRUE(t.try_acquire("a", t0 + seconds(60)));
    EXPECT_FALSE(t.try_acquire("a", t0 + seconds(60)));
}

TEST(LinkCodeThrottle, LimitsEveryoneTogether) {
    LinkCodeThrottle t(small());
    auto t0 = Clock::time_point{} + seconds(1000);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(t.try_acquire("c" + std::to_string(i), t0));
    // A client that has missed nothing is refused too: the codes must not be tried by many.
    EXPECT_FALSE(t.try_acquire("fresh", t0 + seconds(1)));
    EXPECT_TRUE(t.try_acquire("fresh", t0 + seconds(60)));
}

TEST(LinkCodeThrottle, AHitIsNotCounted) {
    LinkCodeThrottle t(small());
    auto t0 = Clock::time_point{} + seconds(1000);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(t.try_acquire("a", t0));
        t.refund("a");
    }
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(t.try_acquire("a", t0));
    EXPECT_FALSE(t.try_acquire("a", t0));
}

TEST(LinkCodeThrottle, ForgetsIdleClients) {
    LinkCodeThrottle t(small());
    auto t0 = Clock::time_point{} + seconds(1000);
    // More clients over time than the map may hold: idle ones make room.
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(t.try_acquire("c" + std::to_string(i), t0 + seconds(61 * i))) << i;
}

}  // namespace
}  // namespace kuv::api::ops
