#pragma once
// The command line: `kuv-server serve [options]` and `kuv-server openapi`. Parsing never touches
// the disk; a usage error or a help/version request ends the process with the parser's output.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kuv::server {

struct ServeArgs {
    std::string bind = "0.0.0.0:3000";
    std::optional<std::string> db;
    std::optional<std::string> blobs;
    bool open_registration = false;
    std::optional<std::uint16_t> port;
    std::optional<std::string> public_url;
    bool legacy_device_tokens = false;
    // Addresses and networks (http::TrustedProxies entries), each checked.
    std::vector<std::string> trusted_proxies;
};

struct OpenapiCommand {};

// The process should end with this status (help, version, usage error); the text is already
// written.
struct CliExit {
    int status;
};

using Cli = std::variant<ServeArgs, OpenapiCommand, CliExit>;

Cli parse_cli(int argc, const char* const* argv);

}  // namespace kuv::server
