#pragma once
// The key under which the per-address limits count a peer. An IPv4 address counts as itself,
// also when it arrives IPv4-mapped ("::ffff:a.b.c.d"); an IPv6 address counts by its /64
// network, which one subscriber is usually handed whole, so that hopping between its addresses
// gains nothing. Pure.
#include <string>

#include <boost/asio/ip/address.hpp>

namespace kuv::api {

// "192.0.2.7", or the network as "2001:db8:1:2::/64".
std::string address_key(const boost::asio::ip::address& address);

}  // namespace kuv::api
