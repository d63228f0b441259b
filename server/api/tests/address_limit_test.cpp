// The per-address limit: a sliding window per address key, no count shared by everyone, and
// bounded memory that never refuses a new address.
#include "kuv/api/ops/address_limit.hpp"

#include <gtest/gtest.h>

#include <string>

#include <boost/asio/ip/address.hpp>

#include "kuv/api/address_key.hpp"

namespace kuv::api::ops {
namespace {

using std::chrono::seconds;
using Clock = AddressLimit::Clock;

const auto t0 = Clock::time_point{} + seconds(100'000);

std::string key(const std::string& address) {
    return address_key(boost::asio::ip::make_address(address));
}

// Eleven IPv6 /64s spend their whole hourly allowance, each from changing addresses inside its
// network; a further address of one of them waits, an address of a new network does not.
TEST(AddressLimit, EachNetworkSpendsOnlyItsOwnAllowance) {
    AddressLimit limit({.per_client = 30, .window = std::chrono::hours(1), .max_clients = 4096});
    for (int net = 0; net < 11; ++net)
        for (int i = 0; i < 30; ++i)
            ASSERT_FALSE(limit.try_acquire(
                key("2001:db8:0:" + std::to_string(net) + "::" + std::to_string(i + 1)),
                t0 + seconds(i)));
    auto wait = limit.try_acquire(key("2001:db8:0:3:ffff::9"), t0 + seconds(600));
    ASSERT_TRUE(wait);
    EXPECT_EQ(*wait, seconds(3000));  // until the network's first call leaves the window
    EXPECT_FALSE(limit.try_acquire(key("2001:db8:0:11::1"), t0 + seconds(600)));
    EXPECT_FALSE(limit.try_acquire(key("192.0.2.1"), t0 + seconds(600)));
    // The hour after its first call, the network has room for one more.
    EXPECT_FALSE(limit.try_acquire(key("2001:db8:0:3::1"), t0 + seconds(3600)));
    EXPECT_TRUE(limit.try_acquire(key("2001:db8:0:3::1"), t0 + seconds(3600)));
}

TEST(AddressLimit, ARefundedCallDoesNotCountAndTheWaitIsAtLeastASecond) {
    AddressLimit limit({.per_client = 2, .window = seconds(10), .max_clients = 8});
    EXPECT_FALSE(limit.try_acquire("a", t0));
    limit.refund("a");
    EXPECT_FALSE(limit.try_acquire("a", t0));
    EXPECT_FALSE(limit.try_acquire("a", t0 + std::chrono::milliseconds(9'999)));
    auto wait = limit.try_acquire("a", t0 + std::chrono::milliseconds(9'999));
    ASSERT_TRUE(wait);
    EXPECT_EQ(*wait, seconds(1));
}

// With every slot held by a live address, a new one takes the place of the address admitted
// least recently instead of being refused.
TEST(AddressLimit, ANewAddressIsNeverRefusedForWantOfRoom) {
    AddressLimit limit({.per_client = 1, .window = seconds(60), .max_clients = 3});
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(limit.try_acquire("held-" + std::to_string(i), t0 + seconds(i)));
    EXPECT_FALSE(limit.try_acquire("new", t0 + seconds(5)));
    EXPECT_TRUE(limit.try_acquire("held-2", t0 + seconds(6)));  // still counted
    EXPECT_TRUE(limit.try_acquire("new", t0 + seconds(6)));
    // "held-0" was the one forgotten.
    EXPECT_FALSE(limit.try_acquire("held-0", t0 + seconds(7)));
}

}  // namespace
}  // namespace kuv::api::ops
