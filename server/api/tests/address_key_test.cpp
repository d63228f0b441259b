// The per-address limits' key: IPv4 as it is, IPv6 by its /64; the pool's key of a caller
// without a token is that of the request's client.
#include "kuv/api/address_key.hpp"

#include <gtest/gtest.h>

#include "kuv/api/caller_key.hpp"
#include "kuv/http/forwarded.hpp"

namespace kuv::api {
namespace {

TEST(AddressKey, Ipv4AsItIsIpv6ByItsNetwork) {
    struct Case {
        const char* address;
        const char* key;
    };
    const Case cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(address_key(boost::asio::ip::make_address(c.address)), c.key) << c.address;
}

// The wider network, from the address or from its key alike; a key that is no address key is
// its own network.
TEST(AddressKey, TheNetworkIsAnIpv4Slash24OrAnIpv6Slash48) {
    struct Case {
        const char* address;
        const char* network;
    };
    const Case cases[] = {
        {"192.0.2.7", "192.0.2.0/24"},
        {"::ffff:192.0.2.7", "192.0.2.0/24"},
        {"2001:db8:1:2:aaaa::1", "2001:db8:1::/48"},
        {"2001:db8:1:ffff::1", "2001:db8:1::/48"},
        {"2001:db8:2::1", "2001:db8:2::/48"},
        {"::1", "::/48"},
    };
    for (const auto& c : cases) {
        const auto address = boost::asio::ip::make_address(c.address);
        EXPECT_EQ(network_key(address), c.network) << c.address;
        EXPECT_EQ(network_of(address_key(address)), c.network) << c.address;
    }
    for (const char* other : {"a", "", "2001:db8::1", "2001:db8::/48", "300.1.1.1"})
        EXPECT_EQ(network_of(other), other);
}

// Behind a trusted proxy a caller without a token shares the pool out under the address the
// proxy forwarded; from any other peer under the peer's.
TEST(CallerKey, ACallerWithoutATokenIsItsClientsAddress) {
    const AppState state(AppState::Options{});
    http::TrustedProxies trusted;
    ASSERT_TRUE(trusted.add("127.0.0.1"));
    struct Case {
        const char* peer;
        const char* forwarded;
        const char* key;
    };
    const Case cases[] = {
        {"127.0.0.1", "203.0.113.7", "address 203.0.113.7"},
        {"127.0.0.1", "[2001:db8:1:2::9]:443", "address 2001:db8:1:2::/64"},
        {"127.0.0.2", "203.0.113.7", "address 127.0.0.2"},
    };
    for (const auto& c : cases) {
        http::Request::Message m{http::Method::get, "/tags", 11};
        m.set("x-forwarded-for", c.forwarded);
        m.set("authorization", "Bearer not-a-token");
        http::Request req(std::move(m), {boost::asio::ip::make_address(c.peer), 40000}, {}, 1,
                          &trusted);
        EXPECT_EQ(caller_key(state, req), c.key) << c.peer << " " << c.forwarded;
    }
}

}  // namespace
}  // namespace kuv::api
