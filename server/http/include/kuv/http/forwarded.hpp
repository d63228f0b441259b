#pragma once
// The client address of a request that came through reverse proxies. Only proxies the operator
// names are believed: when the peer is one, the request's "Forwarded" (its `for=` parameters) or
// "X-Forwarded-For" entries are read from the right, each trusted proxy naming the hop before it,
// and the first address that is no trusted proxy is the client. A peer that is not trusted is the
// client whatever its headers say. Pure.
//
// What cannot be read as an address ("unknown", an obfuscated identifier, a malformed entry) stops
// the walk: the trusted hop nearest to it counts, so that nothing a client writes there picks its
// key. When both headers are present they must name the same client, else neither is believed and
// the peer counts: a proxy that writes one passes the other through from the client unchanged.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "kuv/http/request.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::http {

// Entries of one header read for the client address at most; past them the last trusted one
// counts.
inline constexpr std::size_t kForwardedHops = platform::kDefaultLimits.forwarded_hops;

// Addresses and networks of the proxies whose forwarded addresses are believed. An IPv4-mapped
// IPv6 address is its IPv4 address, as a peer and as an entry.
class TrustedProxies {
  public:
    // Adds "192.0.2.1", "2001:db8::1", "10.0.0.0/8" or "2001:db8::/32" (bits past the prefix
    // ignored); else says what is wrong with it.
    std::expected<void, std::string> add(std::string_view entry);
    bool empty() const { return networks_.empty(); }
    bool contains(const boost::asio::ip::address& address) const;

  private:
    struct Network {
        bool v4 = false;
        std::array<unsigned char, 16> bytes{};
        unsigned bits = 0;
    };
    std::vector<Network> networks_;
};

// The client address of a request from `peer` with these headers.
boost::asio::ip::address client_address(const Headers& headers,
                                        const boost::asio::ip::address& peer,
                                        const TrustedProxies& trusted);

}  // namespace kuv::http
