/*
 * Reads the KUV_LIMITS text into a set of limits that starts from the defaults, cutting one item
 * at a time off the front and storing its number under the matching name. The first unreadable
 * item ends the parse with an error, and nothing set before it is returned. Blank items are
 * skipped, and a name given twice keeps its last value.
 */
#include "main/limits.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>

namespace kuv::server {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

std::expected<Limits, std::string> parse_limits(std::string_view text) {
    Limits limits;
    auto& t = limits.timeouts;
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view item = trim(text.substr(0, comma));
        // Without a comma the item above took the whole text, and the empty rest ends the loop.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        auto eq = item.find('=');
        std::string_view name = trim(item.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? "" : trim(item.substr(eq + 1));
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The number must fill the value: "10s" stops at the 's' and is refused, as is an item
        // without '='.
        if (value.empty() || ec != std::errc() || end != value.data() + value.size())
            return std::unexpected("KUV_LIMITS: " + std::string(item) + ": not a whole number");
        auto ms = std::chrono::milliseconds(n);
        if (name == "head_ms") {
            t.head = ms;
        } else if (name == "stall_ms") {
            t.stall = ms;
        } else if (name == "idle_ms") {
            t.idle = ms;
        } else if (name == "body_grace_ms") {
            t.body_grace = ms;
        } else if (name == "body_rate") {
            t.body_rate = n;
        } else if (name == "answer_memory") {
            limits.answer_memory = n;
        } else if (name == "unused_clients") {
            // Here and in the two limits below, 0 is raised to 1 rather than refused.
            limits.unused_clients = std::max<std::uint64_t>(n, 1);
        } else if (name == "pool_threads") {
            limits.pool_threads = std::max<std::uint64_t>(n, 1);
        } else if (name == "caller_share") {
            limits.caller_share = std::max<std::uint64_t>(n, 1);
        } else {
            return std::unexpected("KUV_LIMITS: unknown limit " + std::string(name));
        }
    }
    return limits;
}

}  // namespace kuv::server
