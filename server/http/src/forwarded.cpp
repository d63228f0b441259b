/*
 * Works out which address a request came from when it passed through proxies, and holds the list
 * of networks whose word is taken for it. Header entries are read from right to left, nearest hop
 * first, and reading goes on only while the address just read is itself trusted. Whatever stands
 * left of the first untrusted address is ignored, since no trusted hop vouches for it. Mapped IPv6
 * addresses are reduced to IPv4 both when networks are stored and when they are compared, so the
 * two spellings of one host match.
 */
#include "kuv/http/forwarded.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include <boost/beast/core/string.hpp>

#include "header_text.hpp"

namespace kuv::http {
namespace {

namespace ip = boost::asio::ip;

ip::address unmapped(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

// A literal address: no scope ("%eth0"), which names no host elsewhere.
std::optional<ip::address> literal(std::string_view text) {
    if (text.empty() || text.find('%') != std::string_view::npos) return std::nullopt;
    boost::system::error_code ec;
    auto address = ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    return address;
}

// Checks the form alone: the port is dropped once the node is known to be well formed.
bool is_port(std::string_view text) {
    // Digits, or an obfuscated port ("_" and letters, digits, ".", "_", "-").
    if (text.empty()) return false;
    if (text.front() == '_')
        return text.size() > 1 && std::ranges::all_of(text.substr(1), [](char c) {
                   return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' ||
                          c == '-';
               });
    return text.size() <= 5 &&
           std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "192.0.2.1", "192.0.2.1:80", "[2001:db8::1]", "[2001:db8::1]:4711", or an unbracketed IPv6
// address; none for "unknown", an obfuscated identifier and anything malformed.
std::optional<ip::address> node_text(std::string_view node) {
    if (node.starts_with('[')) {
        auto close = node.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // For "[::1]:80" the bracket closes at 4, so the rest is ":80" and the address is the
        // three characters from 1, "::1". Anything after the bracket other than a port refuses the
        // node.
        auto rest = node.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return std::nullopt;
        auto address = literal(node.substr(1, close - 1));
        if (!address || !address->is_v6()) return std::nullopt;
        return address;
    }
    auto colon = node.find(':');
    if (colon != std::string_view::npos && node.find(':', colon + 1) == std::string_view::npos) {
        if (!is_port(node.substr(colon + 1))) return std::nullopt;
        auto address = literal(node.substr(0, colon));
        if (!address || !address->is_v4()) return std::nullopt;
        return address;
    }
    return literal(node);
}

std::optional<ip::address> node_address(std::string_view node) {
    auto address = node_text(node);
    if (!address) return std::nullopt;
    return unmapped(*address);
}

bool is_tchar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The quote at `at` ends or begins a quoted string (it follows no odd run of backslashes).
bool quote_at(std::string_view text, std::size_t at) {
    if (text[at] != '"') return false;
    std::size_t slashes = 0;
    while (slashes < at && text[at - 1 - slashes] == '\\') ++slashes;
    // An even run means that the backslashes escape one another and the quote is real; an odd run
    // leaves one backslash that escapes the quote.
    return slashes % 2 == 0;
}

// Takes the last element of a list off `rest`; none when a quoted string in it is not closed.
// Commas inside quoted strings (Forwarded) separate nothing.
std::optional<std::string_view> take_last(std::string_view& rest, bool quoted) {
    // The scan runs backwards, so a quote first met is a closing one and the next opens the
    // string. With `quoted` off, quotes are ordinary characters and every comma separates.
    bool in_quote = false;
    for (std::size_t i = rest.size(); i-- > 0;) {
        if (quoted && quote_at(rest, i)) {
            in_quote = !in_quote;
        } else if (rest[i] == ',' && !in_quote) {
            auto element = rest.substr(i + 1);
            rest = rest.substr(0, i);
            return detail::trim_ows(element);
        }
    }
    if (in_quote) return std::nullopt;
    auto element = rest;
    rest = {};
    return detail::trim_ows(element);
}

// The `for=` node of a Forwarded element ("for=192.0.2.1;proto=https", "for=\"[::1]:80\""),
// as an address; none when the element names none, names it twice or is malformed.
std::optional<ip::address> forwarded_for(std::string_view element) {
    // The whole element is parsed even after the node is found, so that a later malformed pair or
    // a second "for" still refuses it.
    std::optional<std::string_view> node;
    std::size_t at = 0;
    auto skip_ows = [&] {
        while (at < element.size() && detail::is_ows(element[at])) ++at;
    };
    while (true) {
        skip_ows();
        if (at == element.size()) break;
        if (element[at] == ';') {  // an empty pair
            ++at;
            continue;
        }
        std::size_t name_begin = at;
        while (at < element.size() && is_tchar(element[at])) ++at;
        std::string_view name = element.substr(name_begin, at - name_begin);
        if (name.empty() || at == element.size() || element[at] != '=') return std::nullopt;
        ++at;
        std::string_view value;
        if (at < element.size() && element[at] == '"') {
            std::size_t begin = ++at;
            while (at < element.size() && !quote_at(element, at)) ++at;
            if (at == element.size()) return std::nullopt;
            value = element.substr(begin, at - begin);
            ++at;
            // No address holds a backslash: an escaped value names none.
            if (value.find('\\') != std::string_view::npos) value = {};
        } else {
            std::size_t begin = at;
            while (at < element.size() && is_tchar(element[at])) ++at;
            value = element.substr(begin, at - begin);
            if (value.empty()) return std::nullopt;
        }
        if (boost::beast::iequals(name, "for")) {
            if (node) return std::nullopt;
            node = value;
        }
        skip_ows();
        if (at == element.size()) break;
        if (element[at] != ';') return std::nullopt;
        ++at;
    }
    if (!node) return std::nullopt;
    return node_address(*node);
}

// `present` is true even if no entry could be read, which lets the caller tell a missing header
// from one that led no further than the peer.
struct Walked {
    bool present = false;
    ip::address client;
};

// Reads the named header's entries from the right (the last field first) while they name trusted
// proxies, starting from the trusted `peer`.
Walked walk(const Headers& headers, std::string_view name, bool forwarded, const ip::address& peer,
            const TrustedProxies& trusted) {
    auto [first, last] = headers.equal_range(name);
    // The client starts as the peer, so a walk that stops at its first entry still gives a usable
    // address.
    Walked walked{first != last, peer};
    std::size_t hops = 0;
    for (auto field = last; field != first;) {
        --field;
        std::string_view rest = field->value();
        while (!rest.empty()) {
            auto element = take_last(rest, forwarded);
            if (!element) return walked;
            if (element->empty()) continue;  // a list may hold empty elements
            // Counted after empty elements are skipped; the entry past the limit ends the walk
            // with the client found so far.
            if (++hops > kForwardedHops) return walked;
            auto address = forwarded ? forwarded_for(*element) : node_address(*element);
            if (!address) return walked;
            walked.client = *address;
            if (!trusted.contains(*address)) return walked;
        }
    }
    return walked;
}

}  // namespace

std::expected<void, std::string> TrustedProxies::add(std::string_view entry) {
    auto fail = [&](std::string_view why) {
        return std::unexpected("'" + std::string(entry) + "' " + std::string(why));
    };
    std::string_view text = entry, prefix;
    if (auto slash = entry.find('/'); slash != std::string_view::npos) {
        text = entry.substr(0, slash);
        prefix = entry.substr(slash + 1);
    }
    constexpr std::string_view kNotAddress =
        "is not an IP address or network (address or address/prefix length)";
    if (text.empty() || text.find('%') != std::string_view::npos) return fail(kNotAddress);
    boost::system::error_code ec;
    const ip::address parsed = ip::make_address(std::string(text), ec);
    if (ec) return fail(kNotAddress);
    Network network;
    network.v4 = parsed.is_v4();
    const unsigned width = network.v4 ? 32 : 128;
    // Stands when the entry has no slash: a bare address is a network of one host.
    network.bits = width;
    if (entry.find('/') != std::string_view::npos) {
        // Digits only: the conversion takes no sign or space.
        auto [end, fc] =
            std::from_chars(prefix.data(), prefix.data() + prefix.size(), network.bits);
        if (prefix.empty() || fc != std::errc() || end != prefix.data() + prefix.size() ||
            network.bits > width)
            return fail("has no prefix length from 0 to " + std::to_string(width));
    }
    if (network.v4) {
        auto bytes = parsed.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), network.bytes.begin());
    } else if (auto v6 = parsed.to_v6(); v6.is_v4_mapped() && network.bits >= 96) {
        // A mapped network is the IPv4 network it maps, as a mapped peer is its IPv4 address.
        auto bytes = ip::make_address_v4(ip::v4_mapped, v6).to_bytes();
        std::copy(bytes.begin(), bytes.end(), network.bytes.begin());
        network.v4 = true;
        network.bits -= 96;
    } else {
        network.bytes = v6.to_bytes();
    }
    networks_.push_back(network);
    return {};
}

bool TrustedProxies::contains(const ip::address& address) const {
    const ip::address a = unmapped(address);
    std::array<unsigned char, 16> bytes{};
    if (a.is_v4()) {
        auto v4 = a.to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), bytes.begin());
    } else {
        bytes = a.to_v6().to_bytes();
    }
    return std::ranges::any_of(networks_, [&](const Network& n) {
        if (n.v4 != a.is_v4()) return false;
        // A /20 gives 2 whole bytes and 4 bits of the third, with mask 0xf0. A /0 compares nothing
        // and matches every address of its family.
        const unsigned whole = n.bits / 8, rest = n.bits % 8;
        if (!std::equal(bytes.begin(), bytes.begin() + whole, n.bytes.begin())) return false;
        // Must come before the mask step: for /128 `whole` is 16, one past the end of the array.
        if (rest == 0) return true;
        const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
        return (bytes[whole] & mask) == (n.bytes[whole] & mask);
    });
}

ip::address client_address(const Headers& headers, const ip::address& peer,
                           const TrustedProxies& trusted) {
    // The headers of an untrusted peer are not read at all, since anyone can send them.
    if (trusted.empty() || !trusted.contains(peer)) return peer;
    const ip::address from = unmapped(peer);
    Walked forwarded = walk(headers, "forwarded", true, from, trusted);
    Walked listed = walk(headers, "x-forwarded-for", false, from, trusted);
    // When both headers are there they must lead to the same address. A proxy may maintain one and
    // pass the other on as it came, and nothing here tells which, so on a mismatch the peer is the
    // answer.
    if (forwarded.present && listed.present)
        return forwarded.client == listed.client ? forwarded.client : peer;
    if (forwarded.present) return forwarded.client;
    if (listed.present) return listed.client;
    return peer;
}

}  // namespace kuv::http
