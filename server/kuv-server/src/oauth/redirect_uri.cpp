#include "oauth/redirect_uri.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "kuv/platform/url.hpp"

namespace kuv::server::oauth {
namespace {

// Schemes that would run or read something in the browser instead of reaching the client.
constexpr std::array<std::string_view, 4> kRefusedSchemes = {"javascript", "data", "file",
                                                             "vbscript"};
constexpr std::array<std::string_view, 2> kLoopbackAddresses = {"127.0.0.1", "[::1]"};
constexpr std::string_view kLoopbackName = "localhost";

bool is_loopback_address(std::string_view host) {
    return std::ranges::find(kLoopbackAddresses, host) != kLoopbackAddresses.end();
}

// A loopback-address "http" URI as written, cut around its port: "http://127.0.0.1", then
// ":8080" (left out), then "/cb?x". None for every other URI, and for one whose text does not
// spell the host as the parser reads it (so only the port is ever set aside).
struct AroundPort {
    std::string_view before;
    std::string_view after;
};

std::optional<AroundPort> around_port(std::string_view uri) {
    auto url = platform::parse_url(uri);
    if (!url || url->scheme != "http" || !url->host || !is_loopback_address(*url->host))
        return std::nullopt;
    auto authority = uri.find("://");
    if (authority == std::string_view::npos) return std::nullopt;
    authority += 3;
    if (!uri.substr(authority).starts_with(*url->host)) return std::nullopt;
    const std::size_t host_end = authority + url->host->size();
    std::size_t rest = host_end;
    if (rest < uri.size() && uri[rest] == ':') {
        ++rest;
        while (rest < uri.size() && uri[rest] >= '0' && uri[rest] <= '9') ++rest;
    }
    if (rest < uri.size() && uri[rest] != '/' && uri[rest] != '?' && uri[rest] != '#')
        return std::nullopt;  // user info, or anything else the parser read differently
    return AroundPort{uri.substr(0, host_end), uri.substr(rest)};
}

}  // namespace

std::optional<std::string> redirect_uri_fault(std::string_view uri) {
    auto url = platform::parse_url(uri);
    if (!url) return url.error();
    if (std::ranges::find(kRefusedSchemes, url->scheme) != kRefusedSchemes.end())
        return fmt::format("redirect_uri scheme is not allowed: {}", uri);
    // RFC 6749 section 3.1.2: the code is appended as a query; a fragment would carry it away.
    if (url->fragment) return fmt::format("redirect_uri must not contain a fragment: {}", uri);
    const std::string host = url->host.value_or("");
    if (url->scheme == "http" && !is_loopback_address(host) && host != kLoopbackName)
        return fmt::format("redirect_uri must be https, http loopback, or a custom scheme: {}",
                           uri);
    return std::nullopt;
}

bool redirect_uri_matches(std::string_view registered, std::string_view requested) {
    if (registered == requested) return true;
    auto r = around_port(registered);
    if (!r) return false;
    auto q = around_port(requested);
    return q && q->before == r->before && q->after == r->after;
}

}  // namespace kuv::server::oauth
