// The per-address limit: a sliding window per address key, no count shared by everyone, and
// bounded memory that never forgets a count still inside its window.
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
            ASSERT_FALSE(limit.refused_for(
                key("2001:db8:0:" + std::to_string(net) + "::" + std::to_string(i + 1)),
                t0 + seconds(i)));
    auto wait = limit.refused_for(key("2001:db8:0:3:ffff::9"), t0 + seconds(600));
    ASSERT_TRUE(wait);
    EXPECT_EQ(*wait, seconds(3000));  // until the network's first call leaves the window
    EXPECT_FALSE(limit.refused_for(key("2001:db8:0:11::1"), t0 + seconds(600)));
    EXPECT_FALSE(limit.refused_for(key("192.0.2.1"), t0 + seconds(600)));
    // The hour after its first call, the network has room for one more.
    EXPECT_FALSE(limit.refused_for(key("2001:db8:0:3::1"), t0 + seconds(3600)));
    EXPECT_TRUE(limit.refused_for(key("2001:db8:0:3::1"), t0 + seconds(3600)));
}

TEST(AddressLimit, ARefundedCallDoesNotCountAndTheWaitIsAtLeastASecond) {
    AddressLimit limit({.per_client = 2, .window = seconds(10), .max_clients = 8});
    EXPECT_FALSE(limit.refused_for("a", t0));
    limit.refund("a");
    EXPECT_FALSE(limit.refused_for("a", t0));
    EXPECT_FALSE(limit.refused_for("a", t0 + std::chrono::milliseconds(9'999)));
    auto wait = limit.refused_for("a", t0 + std::chrono::milliseconds(9'999));
    ASSERT_TRUE(wait);
    EXPECT_EQ(*wait, seconds(1));
}

// An address is let go only once its window has passed: however many others come while it is
// spent, it stays refused until then. A new address that finds every slot live is counted under
// its network, with ten times the allowance shared by all such addresses of that network.
TEST(AddressLimit, ASpentAddressIsNeverForgottenWhileItsWindowLasts) {
    AddressLimit limit({.per_client = 2, .window = seconds(60), .max_clients = 4});
    const std::string spent = key("2001:db8:9:1::1");
    EXPECT_FALSE(limit.refused_for(spent, t0));
    EXPECT_FALSE(limit.refused_for(spent, t0 + seconds(1)));
    // Three more /64s of another /48 take the other slots; thirty more of that /48 share its
    // network's count of twenty.
    for (int i = 0; i < 33; ++i) {
        auto refused =
            limit.refused_for(key("2001:db8:1:" + std::to_string(i) + "::1"), t0 + seconds(2));
        EXPECT_EQ(refused.has_value(), i >= 3 + 20) << i;
    }
    auto wait = limit.refused_for(spent, t0 + seconds(10));
    ASSERT_TRUE(wait);
    EXPECT_EQ(*wait, seconds(50));
    // Another /48 has a count of its own.
    EXPECT_FALSE(limit.refused_for(key("2001:db8:2:1::1"), t0 + seconds(10)));
    // Once the window of its first call has passed, the spent address has room for one.
    EXPECT_TRUE(limit.refused_for(spent, t0 + seconds(59)));
    EXPECT_FALSE(limit.refused_for(spent, t0 + seconds(60)));
    EXPECT_TRUE(limit.refused_for(spent, t0 + seconds(60)));
    // Once the others' windows have passed, their slots are free again for new addresses.
    EXPECT_FALSE(limit.refused_for(key("2001:db8:3:1::1"), t0 + seconds(62)));
    EXPECT_FALSE(limit.refused_for(key("2001:db8:3:1::1"), t0 + seconds(62)));
    EXPECT_TRUE(limit.refused_for(key("2001:db8:3:1::1"), t0 + seconds(62)));
}

// The networks' table is bounded the same way: while every entry of both is live, a new address
// waits until the first of them lapses, and a refunded call frees what it took.
TEST(AddressLimit, WithBothTablesLiveANewAddressWaitsForTheFirstToLapse) {
    AddressLimit limit({.per_client = 1, .window = seconds(60), .max_clients = 2});
    for (int i = 0; i < 4; ++i)  // two addresses, then two networks
        ASSERT_FALSE(limit.refused_for(key("192.0." + std::to_string(i) + ".1"), t0 + seconds(i)))
            << i;
    auto wait = limit.refused_for(key("192.0.9.1"), t0 + seconds(10));
    ASSERT_TRUE(wait);
    EXPECT_EQ(*wait, seconds(50));  // the first address's entry lapses at t0 + 60 s
    // An address already counted under a network is counted there again.
    EXPECT_FALSE(limit.refused_for(key("192.0.2.2"), t0 + seconds(10)));
    limit.refund(key("192.0.3.1"));
    limit.refund(key("192.0.3.1"));  // nothing more to refund: the entry is gone
    EXPECT_FALSE(limit.refused_for(key("192.0.9.1"), t0 + seconds(11)));
    // The first address's window has passed: it has room again, and its slot stays its own.
    EXPECT_FALSE(limit.refused_for(key("192.0.0.1"), t0 + seconds(60)));
    EXPECT_EQ(limit.refused_for(key("192.0.8.1"), t0 + seconds(60)), seconds(1));
}

}  // namespace
}  // namespace kuv::api::ops
