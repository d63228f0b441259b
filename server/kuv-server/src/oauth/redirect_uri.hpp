#pragma once
// The rules on redirect URIs: which ones a client may register, and when a requested one is a
// registered one. Pure functions.
#include <optional>
#include <string>
#include <string_view>

namespace kuv::server::oauth {

// Why `uri` cannot be registered (the registration's refusal text), or none: it must be an
// absolute URL, of no refused scheme, without a fragment, and "http" only on a loopback host.
std::optional<std::string> redirect_uri_fault(std::string_view uri);

// The requested redirect URI is the registered one byte for byte, or both are "http" URIs on
// the loopback address "127.0.0.1" or "[::1]" that differ only in their port (a present, other
// or absent one): a native app listens on whatever port is free when it runs. "localhost" is a
// name that may resolve elsewhere and keeps the exact rule.
bool redirect_uri_matches(std::string_view registered, std::string_view requested);

}  // namespace kuv::server::oauth
