/*
 * Decides whether an Origin header's text names a loopback host or the server's own public origin,
 * which is parsed once at construction. If the public URL has no host, own_ stays empty and
 * loopback origins alone pass.
 */
#include "transport/origin.hpp"

#include <array>

namespace kuv::mcp {
namespace {

// An origin is a scheme, a host and a port, nothing more.
std::optional<platform::Url> parse_origin(std::string_view text) {
    auto url = platform::parse_url(text);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host ||
        url->host->empty() || !url->username.empty() || !url->password.empty() || url->query ||
        url->fragment || url->path.size() > 1 ||
        (url->path.size() == 1 && !url->path.front().empty()))
        return std::nullopt;
    return std::move(*url);
}

}  // namespace

OriginCheck::OriginCheck(std::string_view public_url) {
    if (auto url = platform::parse_url(public_url); url && url->host) own_ = std::move(*url);
}

bool OriginCheck::allows(std::string_view origin) const {
    auto url = parse_origin(origin);
    if (!url) return false;
    constexpr std::array<std::string_view, 3> loopback = {"localhost", "127.0.0.1", "[::1]"};
    // The port is not compared, and parse_origin has already limited the scheme.
    for (auto host : loopback)
        if (*url->host == host) return true;
    return own_ && url->scheme == own_->scheme && url->host == own_->host &&
           url->port == own_->port;
}

}  // namespace kuv::mcp
