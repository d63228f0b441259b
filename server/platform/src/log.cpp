/*
 * Builds named spdlog loggers that share one process-wide configuration, guarded by a mutex. A
 * logger may be requested before the log is installed; it then gets a null sink and stays off.
 * Installation parses the level directives, creates the stdout sink and rewires the loggers
 * already handed out, so callers can keep the pointers they hold. It takes effect once, and later
 * calls change nothing.
 */
#include "kuv/platform/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

namespace kuv::platform {
namespace {

struct LogConfig {
    std::mutex mu;
    bool installed = false;
    spdlog::sink_ptr sink;
    spdlog::level::level_enum default_level = spdlog::level::err;
    std::map<std::string, spdlog::level::level_enum, std::less<>> targets;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// A function-local static is built on first use, so a logger can be requested even while other
// globals are still being constructed.
LogConfig& config() {
    static LogConfig c;
    return c;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
    std::string l(s);
    // The cast to unsigned char matters because tolower is undefined for negative char values.
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (l == "trace") return spdlog::level::trace;
    if (l == "debug") return spdlog::level::debug;
    if (l == "info") return spdlog::level::info;
    if (l == "warn") return spdlog::level::warn;
    if (l == "error") return spdlog::level::err;
    if (l == "off") return spdlog::level::off;
    return std::nullopt;
}

// Upper-case level names padded to five, as log readers expect ("INFO ", "WARN ", "ERROR").
class LevelFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        static constexpr std::string_view names[] = {"TRACE", "DEBUG", "INFO ", "WARN ",
                                                     "ERROR", "ERROR", "OFF  "};
        // Indexed by spdlog's level number, so the table order must follow that enum. Critical,
        // number 5, also prints as ERROR.
        auto n = names[static_cast<int>(msg.level)];
        dest.append(n.data(), n.data() + n.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

spdlog::level::level_enum level_for(const LogConfig& c, std::string_view target) {
    // Targets match by their whole name: "net=debug" sets "net" but not "net.http", which gets the
    // default level.
    auto it = c.targets.find(target);
    return it == c.targets.end() ? c.default_level : it->second;
}

}  // namespace

bool install_log(std::string_view directives, bool color) {
    auto& c = config();
    std::lock_guard lk(c.mu);
    if (c.installed) return false;
    bool any = false;
    std::size_t start = 0;
    // With "net=debug,warn" the first pass sets the target "net" to debug and the second sets the
    // default to warn. The last item moves start past the size, which ends the loop.
    while (start <= directives.size()) {
        auto end = directives.find(',', start);
        if (end == std::string_view::npos) end = directives.size();
        std::string_view d = directives.substr(start, end - start);
        start = end + 1;
        while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
        while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
        if (d.empty()) continue;
        auto eq = d.find('=');
        if (eq == std::string_view::npos) {
            if (auto l = parse_level(d)) {
                c.default_level = *l;
                any = true;
                continue;
            }
        } else if (auto l = parse_level(d.substr(eq + 1)); l && eq > 0) {
            c.targets[std::string(d.substr(0, eq))] = *l;
            any = true;
            continue;
        }
        std::fprintf(stderr, "ignoring invalid log directive: %.*s\n", int(d.size()), d.data());
    }
    if (!any) c.default_level = spdlog::level::err;

    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
        color ? spdlog::color_mode::always : spdlog::color_mode::never);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag must be registered before set_pattern, which compiles the pattern and looks up
    // custom flags then.
    formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
    sink->set_formatter(std::move(formatter));
    c.sink = sink;
    c.installed = true;
    // Loggers created before installation trade their null sink and off level for the real ones
    // here.
    for (auto& [name, logger] : c.loggers) {
        logger->sinks() = {sink};
        logger->set_level(level_for(c, name));
    }
    // Records written through spdlog's default logger join the same log and filter.
    auto fallback = std::make_shared<spdlog::logger>("", sink);
    fallback->set_level(c.default_level);
    spdlog::set_default_logger(fallback);
    return true;
}

std::shared_ptr<spdlog::logger> log_for(std::string_view target) {
    auto& c = config();
    std::lock_guard lk(c.mu);
    // One logger per target, kept in the map so that install_log can still reach it.
    if (auto it = c.loggers.find(target); it != c.loggers.end()) return it->second;
    spdlog::sink_ptr sink = c.sink ? c.sink : std::make_shared<spdlog::sinks::null_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>(std::string(target), sink);
    logger->set_level(c.installed ? level_for(c, target) : spdlog::level::off);
    // Trace is the lowest level, so each record that passes the filter is flushed at once.
    logger->flush_on(spdlog::level::trace);
    c.loggers.emplace(std::string(target), logger);
    return logger;
}

}  // namespace kuv::platform
