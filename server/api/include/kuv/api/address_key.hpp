#pragma once
// The key under which the per-address limits count a peer. An IPv4 address counts as itself,
// also when it arrives IPv4-mapped ("::ffff:a.b.c.d"); an IPv6 address counts by its /64
// network, which one subscriber is usually handed whole, so that hopping between its addresses
// gains nothing. A wider network groups such keys where one key each cannot be kept: an IPv4
// /24, an IPv6 /48 (a common allocation to one site). Pure.
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace kuv::api {

// "192.0.2.7", or the network as "2001:db8:1:2::/64".
std::string address_key(const boost::asio::ip::address& address);

// "192.0.2.0/24", or "2001:db8:1::/48".
std::string network_key(const boost::asio::ip::address& address);
// The network of a key made by `address_key`; any other text is its own network.
std::string network_of(std::string_view key);

}  // namespace kuv::api
