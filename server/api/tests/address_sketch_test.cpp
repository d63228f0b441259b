// The registrations' limit per address and network: counts in count-min sketches that never
// count a key short, that no window holds more than the allowance of, and that a flood of the
// size they are made for does not fill for a fresh address.
#include "kuv/api/ops/address_sketch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "kuv/api/address_key.hpp"

namespace kuv::api::ops {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = AddressSketch::Clock;

// (Decimal numbers as IPv6 groups: up to 9999 they are distinct hexadecimal ones too.)
// The start of a half window of every window below (30 s, 60 s).
const auto kStart = Clock::time_point{} + seconds(120'000);

std::string key_of(const std::string& address) {
    return address_key(boost::asio::ip::make_address(address));
}

// An address spends its allowance, its network (an IPv4 /24, an IPv6 /48) its share of
// addresses' allowances; another address or network is not touched by either.
TEST(AddressSketch, EachAddressAndNetworkSpendsOnlyItsOwn) {
    AddressSketch limit(
        {.per_address = 3, .window = seconds(60), .counters = 4096, .network_share = 2});
    struct Case {
        std::string address;
        bool admitted;
    };
    const std::vector<Case> cases = {
        {"192.0.2.1", true},        {"192.0.2.1", true},
        {"::ffff:192.0.2.1", true},  // IPv4-mapped: the same address
        {"192.0.2.1", false},       {"192.0.2.2", true},
        {"192.0.2.3", true},        {"192.0.2.2", true},
        {"192.0.2.4", false},  // the /24 has spent two addresses' allowance
        {"192.0.3.4", true},        {"2001:db8:1:1::1", true},
        {"2001:db8:1:1::2", true},  {"2001:db8:1:1:ffff::3", true},  // one /64
        {"2001:db8:1:1::4", false}, {"2001:db8:1:2::1", true},
        {"2001:db8:1:3::1", true},  {"2001:db8:1:4::1", true},
        {"2001:db8:1:5::1", false},  // the /48 has spent its six
        {"2001:db8:2:5::1", true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::to_string(i) + " " + cases[i].address);
        auto refused = limit.refused_for(key_of(cases[i].address), kStart + seconds(i));
        EXPECT_EQ(!refused, cases[i].admitted);
        // Refused until the first call counted leaves, a window and a half after its half
        // window began.
        if (refused) EXPECT_EQ(*refused, seconds(90) - seconds(i));
    }
}

// Calls counted in half windows: a call counts until the end of the second half window after
// its own, so a spent address stays refused through its window, and no 60 s hold more than the
// allowance; and it is never kept longer than a window and a half.
TEST(AddressSketch, ASpentAddressStaysRefusedUntilItsWindowEnds) {
    AddressSketch limit(
        {.per_address = 2, .window = seconds(60), .counters = 1024, .network_share = 4});
    const std::string spent = key_of("198.51.100.7");
    ASSERT_FALSE(limit.refused_for(spent, kStart + seconds(10)));
    ASSERT_FALSE(limit.refused_for(spent, kStart + seconds(40)));
    for (int s : {41, 60, 89}) {
        auto wait = limit.refused_for(spent, kStart + seconds(s));
        ASSERT_TRUE(wait) << s;
        EXPECT_EQ(*wait, seconds(90 - s)) << s;
    }
    EXPECT_EQ(limit.refused_for(spent, kStart + milliseconds(89'900)), seconds(1));
    // The call at 10 s has left; the one at 40 s counts until 120 s.
    EXPECT_FALSE(limit.refused_for(spent, kStart + seconds(90)));
    EXPECT_EQ(limit.refused_for(spent, kStart + seconds(91)), seconds(29));

    // An address that tries every second for five minutes.
    AddressSketch fresh(
        {.per_address = 2, .window = seconds(60), .counters = 1024, .network_share = 4});
    const std::string eager = key_of("203.0.113.8");
    std::vector<int> admitted;
    for (int s = 0; s < 300; ++s)
        if (!fresh.refused_for(eager, kStart + seconds(s))) admitted.push_back(s);
    ASSERT_GE(admitted.size(), 6u);
    for (std::size_t i = 2; i < admitted.size(); ++i) {
        EXPECT_GE(admitted[i] - admitted[i - 2], 60) << i;
        EXPECT_LE(admitted[i] - admitted[i - 2], 90) << i;
    }
}

// A flood of as many calls as the rows have counters times the allowance, over a window and a
// half (as long as a call counts): every flooding address and network spends all it may, from
// more networks than the rows have counters. The flood stays refused, and a fresh address of a
// fresh network is admitted.
TEST(AddressSketch, AFloodOfItsSizeLeavesFreshAddressesAdmitted) {
    constexpr std::size_t kCounters = 4096, kPer = 3, kShare = 2;
    AddressSketch limit({.per_address = kPer,
                         .window = seconds(60),
                         .counters = kCounters,
                         .network_share = kShare});
    const auto flood = [](std::size_t i) {  // kShare /64s of each /48
        return key_of("2001:db8:" + std::to_string(i / kShare) + ":" + std::to_string(i % kShare) +
                      "::1");
    };
    constexpr std::size_t kAddresses = kCounters;
    const auto at = [](std::size_t i) { return kStart + milliseconds(89'000 * i / kAddresses); };
    std::size_t refused = 0;
    for (std::size_t i = 0; i < kAddresses; ++i)
        for (std::size_t n = 0; n < kPer; ++n)
            refused += limit.refused_for(flood(i), at(i)).has_value();
    EXPECT_LE(refused, kAddresses * kPer / 100);
    const auto end = kStart + seconds(89);
    for (std::size_t i = 0; i < kAddresses; i += 97)
        EXPECT_TRUE(limit.refused_for(flood(i), end)) << i;

    std::size_t fresh_refused = 0;
    constexpr std::size_t kFresh = 2000;
    for (std::size_t i = 0; i < kFresh; ++i)
        fresh_refused +=
            limit.refused_for(key_of("2001:db9:" + std::to_string(i) + ":1::1"), end).has_value();
    EXPECT_LE(fresh_refused, kFresh / 100);
}

}  // namespace
}  // namespace kuv::api::ops
