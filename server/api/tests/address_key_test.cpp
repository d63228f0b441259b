// The per-address limits' key: IPv4 as it is, IPv6 by its /64.
#include "kuv/api/address_key.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kuv::api
