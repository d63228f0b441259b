#pragma once
// UTC points in time and their RFC 3339 text. Written with "+00:00" (never "Z") and a fraction
// only when non-zero, using 3, 6 or 9 digits (the fewest that hold it), so stored times sort as
// text in time order. Read with any numeric offset or "Z", converted to UTC.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kuv::platform {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

Timestamp now_utc();
std::string format_rfc3339(Timestamp t);
std::optional<Timestamp> parse_rfc3339(std::string_view text);

// Whole seconds since the Unix epoch (JWT "iat"/"exp").
std::int64_t unix_seconds(Timestamp t);

}  // namespace kuv::platform
