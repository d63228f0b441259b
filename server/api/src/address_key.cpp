/*
 * Turns client addresses into text keys for counting: one per IPv4 address or IPv6 /64, and a
 * wider one per IPv4 /24 or IPv6 /48. IPv4-mapped IPv6 is treated as IPv4 throughout, so both
 * forms share a key.
 */
#include "kuv/api/address_key.hpp"

#include <algorithm>
#include <optional>

namespace kuv::api {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

// The address itself when IPv4 or IPv4-mapped, else none.
std::optional<address_v4> as_v4(const boost::asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4();
    if (address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return std::nullopt;
}

std::string v6_prefix(const address_v6& address, int bits) {
    auto bytes = address.to_bytes();
    // Clears whole bytes only, so bits must be a multiple of 8, at most 128: 48 keeps the first 6
    // bytes.
    std::fill(bytes.begin() + bits / 8, bytes.end(), 0);
    return address_v6(bytes).to_string() + "/" + std::to_string(bits);
}

}  // namespace

std::string address_key(const boost::asio::ip::address& address) {
    if (auto v4 = as_v4(address)) return v4->to_string();
    return v6_prefix(address.to_v6(), 64);
}

std::string network_key(const boost::asio::ip::address& address) {
    if (auto v4 = as_v4(address)) {
        auto bytes = v4->to_bytes();
        bytes[3] = 0;
        return address_v4(bytes).to_string() + "/24";
    }
    return v6_prefix(address.to_v6(), 48);
}

std::string network_of(std::string_view key) {
    boost::system::error_code ec;
    std::string_view text = key;
    if (text.ends_with("/64")) text.remove_suffix(3);
    auto address = boost::asio::ip::make_address(std::string(text), ec);
    // Text that does not parse, network keys ending in "/24" or "/48" included, comes back
    // unchanged, as does bare IPv6.
    if (ec || (address.is_v6() && !key.ends_with("/64"))) return std::string(key);
    return network_key(address);
}

}  // namespace kuv::api
