#pragma once
// The limits the program starts with: the defaults of the rows of kuv/platform/limits.hpp unless
// the environment variable KUV_LIMITS lowers or raises some, as tests and benchmarks of the real
// binary do to reach a limit quickly. Its text is comma-separated "name=value" items, each a
// row's name and a whole number in the row's unit; the README's section on limits lists them.
#include <expected>
#include <string>
#include <string_view>

#include "kuv/http/server.hpp"
#include "kuv/mcp/transport.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::server {

// The limits `text` sets over the defaults, or the refusal of its first bad item, naming it: an
// unknown name, a limit compiled in, a name given twice, a value that is no whole number, a 0
// for a bound that 0 does not lift, or a value above the most the limit takes. Then the limits
// set are refused, naming the rows, where they break a relation between rows
// (platform::kLimitRelations).
std::expected<platform::Limits, std::string> parse_limits(std::string_view text);

// "name=value (default d)" for every limit that differs from its default, in the rows' order and
// comma-separated; empty when none does.
std::string changed_limits(const platform::Limits& limits);

// What the program passes down to the HTTP server (its blocking pool left to the caller) and to
// the MCP endpoint.
http::ServerOptions server_options(const platform::Limits& limits);
mcp::TransportLimits transport_limits(const platform::Limits& limits);

}  // namespace kuv::server
