#pragma once
// Absolute URLs parsed and written as browsers do (the WHATWG URL rules): the scheme and the
// host of special schemes lower-cased, IPv4 hosts in dotted decimal (also from hexadecimal,
// octal or shortened forms), IPv6 hosts compressed, default ports dropped, "." and ".." path
// segments resolved, and characters outside each part's set percent-encoded. There is no base
// URL, so every relative reference is refused. Hosts must be ASCII: a host that would need
// international domain-name mapping is refused rather than guessed at.
//
// Failures are one of the texts "relative URL without a base", "empty host", "invalid port
// number", "invalid IPv4 address", "invalid IPv6 address", "invalid domain character" and
// "invalid international domain name". Pure functions, safe from any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kuv::platform {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    // The serialised host: a domain, dotted IPv4, "[...]" for IPv6, or empty; none for URLs
    // without an authority ("mailto:x", "com.example.app:/cb").
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    bool opaque_path = false;           // "mailto:x": the path is one text, not segments
    std::string opaque;                 // that text
    std::vector<std::string> path;      // segments, percent-encoded
    std::optional<std::string> query;   // without "?"
    std::optional<std::string> fragment;

    // "http", "https", "ws", "wss", "ftp" and "file".
    bool special() const;
    std::string serialize() const;
    // Appends name=value to the query in application/x-www-form-urlencoded form (a space
    // becomes "+", every byte outside A-Z, a-z, 0-9, "*", "-", "." and "_" is percent-encoded),
    // joined with "&" to a query that is not empty.
    void append_query_pair(std::string_view name, std::string_view value);
};

std::expected<Url, std::string> parse_url(std::string_view input);

}  // namespace kuv::platform
