#pragma once
// `kuv-server serve`: settles addresses and paths, opens and migrates the database, loads the key
// files, builds the state, bootstraps a first run, assembles the router and serves until the
// process ends. Returns only with the error that stopped start-up.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "main/cli.hpp"

namespace kuv::server {

std::expected<void, std::string> serve(ServeArgs args);

// The public URL: the option unchanged, else "http://" + bind with "0.0.0.0" made "127.0.0.1".
std::string display_host_url(const std::optional<std::string>& public_url, std::string_view bind);

// `--port` replaces everything after the first ":" of the bind address (or is appended).
std::string settle_bind(const std::string& bind, std::optional<std::uint16_t> port);

// A literal IP address and port ("1.2.3.4:80", "[::1]:80"); host names are not resolved.
std::expected<boost::asio::ip::tcp::endpoint, std::string> parse_socket_address(
    std::string_view text);

}  // namespace kuv::server
