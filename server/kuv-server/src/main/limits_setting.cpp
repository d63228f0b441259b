/*
 * Parses the KUV_LIMITS text against the platform's table of limits, and turns the limits into the
 * option types of the HTTP server and the MCP transport. A table row supplies the name, the range
 * and the member to write, so the parser has no branch for each limit; the two conversions do list
 * their members and must be extended by hand. Items are checked as they are read, the relations
 * between limits once at the end.
 */
#include "main/limits_setting.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <utility>

namespace kuv::server {
namespace {

std::string_view without_spaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::unexpected<std::string> refused_item(std::string_view what, std::string_view why) {
    return std::unexpected("KUV_LIMITS: " + std::string(what) + ": " + std::string(why));
}

}  // namespace

std::expected<platform::Limits, std::string> parse_limits(std::string_view text) {
    platform::Limits limits;
    // One mark for each table row, at the row's position. It catches repeats, and later tells the
    // rows that the text set from those left at their defaults.
    std::array<bool, platform::kLimitRows.size()> given{};
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view item = without_spaces(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        auto eq = item.find('=');
        std::string_view name = without_spaces(item.substr(0, eq));
        std::string_view value =
            eq == std::string_view::npos ? "" : without_spaces(item.substr(eq + 1));
        const platform::LimitRow* row = platform::find_limit(name);
        if (!row) return std::unexpected("KUV_LIMITS: unknown limit " + std::string(name));
        if (row->fixed) return refused_item(item, "compiled in, not set at start-up");
        // The exchange sets the mark and yields the old one, so a repeat is refused even with the
        // same value. The subtraction gives an index only because the row points into the table
        // itself.
        if (std::exchange(given[row - platform::kLimitRows.data()], true))
            return refused_item(item, "given twice");
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // Comes before the general check, since a number too large for 64 bits, such as
        // 99999999999999999999, is still a number and deserves the message about the maximum.
        if (ec == std::errc::result_out_of_range)
            return refused_item(item, "above the most, " + std::to_string(row->greatest()));
        if (value.empty() || ec != std::errc() || end != value.data() + value.size())
            return refused_item(item, "not a whole number");
        // The message speaks of 0, so it fits only rows whose least value is 1.
        if (n < row->least())
            return refused_item(item, "0 would lift a bound that has no such setting");
        if (n > row->greatest())
            return refused_item(item, "above the most, " + std::to_string(row->greatest()));
        limits.*row->member = n;
    }
    // Judged on the whole text, so that rows set together are judged together. The refusal names
    // the rows that the text left at their defaults and that it may set: one of them goes with
    // what it set.
    if (const platform::LimitRelation* broken = platform::broken_relation(limits)) {
        std::string rows, unset;
        for (std::string_view name : broken->rows) {
            // An empty name is an unused slot of the relation.
            if (name.empty()) continue;
            const platform::LimitRow* row = platform::find_limit(name);
            if (!rows.empty()) rows += ", ";
            rows += std::string(name) + "=" + std::to_string(limits.*row->member);
            // A row that was given, or that cannot be set, is shown with its value but not
            // suggested as a remedy.
            if (given[row - platform::kLimitRows.data()] || row->fixed) continue;
            if (!unset.empty()) unset += " or ";
            unset += name;
        }
        // If a relation has rows a and b and the text set only a=5 while b defaults to 3, the
        // refusal reads "KUV_LIMITS: a=5, b=3: ", then the rule, then ": set b too".
        std::string why(broken->rule);
        if (!unset.empty()) why += ": set " + unset + " too";
        return refused_item(rows, why);
    }
    return limits;
}

// Compares values and not what was given, so a limit set to its own default is not listed. The
// result is empty when nothing differs.
std::string changed_limits(const platform::Limits& limits) {
    std::string out;
    for (const platform::LimitRow& row : platform::kLimitRows) {
        if (limits.*row.member == row.default_value) continue;
        if (!out.empty()) out += ", ";
        out += std::string(row.name) + "=" + std::to_string(limits.*row.member) + " (default " +
               std::to_string(row.default_value) + ")";
    }
    return out;
}

// The limits are plain numbers with the unit in their names; here they gain a duration type.
// Options not named keep the defaults of their own type.
http::ServerOptions server_options(const platform::Limits& l) {
    using ms = std::chrono::milliseconds;
    return {
        .timeouts = {.head = ms(l.head_ms),
                     .stall = ms(l.stall_ms),
                     .idle = ms(l.idle_ms),
                     .body_grace = ms(l.body_grace_ms),
                     .body_rate = l.body_rate,
                     .answer_grace = ms(l.answer_grace_ms),
                     .answer_rate = l.answer_rate},
        .answer_backlog = l.answer_backlog,
        .pool_handlers = l.pool_handlers,
    };
}

// Idle time is counted in seconds here, but in milliseconds for HTTP above. The retry time is
// narrowed to unsigned, so the greatest value its row allows has to fit.
mcp::TransportLimits transport_limits(const platform::Limits& l) {
    return {
        .keep_alive = std::chrono::seconds(l.mcp_keep_alive_s),
        .retry_ms = static_cast<unsigned>(l.mcp_retry_ms),
        .idle = std::chrono::seconds(l.mcp_idle_s),
        .queue = l.mcp_queue,
        .max_sessions = l.mcp_sessions,
        .max_sessions_per_identity = l.mcp_sessions_per_identity,
    };
}

}  // namespace kuv::server
