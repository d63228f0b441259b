/*
 * Puts the limits of an HTTP/1.1 connection's phases and the watch on its unread answer behind one
 * timer. A caller enters a phase through hold(), hold_never() or writing(), which record the limit
 * with its point and set the timer. The constructor hands recheck() to the timer; it asks the
 * watch before it looks at the phase's own point, then returns the next point to wait for, or none
 * after logging which limit ended the connection.
 */
#include "http1_deadline.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "log.hpp"

namespace kuv::http::detail {

namespace {

struct LimitText {
    spdlog::level::level_enum level;
    std::string_view limit;  // the row of the limits table
    std::string_view what;
};

LimitText text_of(Http1Deadline::Limit limit) {
    using L = Http1Deadline::Limit;
    using enum spdlog::level::level_enum;
    switch (limit) {
        case L::head:
            return {info, "head_ms", "request head not complete in time"};
        case L::body_stall:
            return {info, "stall_ms", "request body paused too long"};
        case L::body_pace:
            return {info, "body_rate", "request body below its pace"};
        case L::idle:
            return {debug, "idle_ms", "idle between requests"};
        case L::linger:
            return {debug, "linger_ms", "linger over"};
        case L::answer:
        case L::none:
            break;
    }
    return {warn, "stall_ms", "answer cut: the peer took none of it for too long"};
}

void log_end(const LimitText& t, const std::string& peer) {
    logger()->log(t.level, "connection ended, {} limit={} protocol=HTTP/1.1 peer={}", t.what,
                  t.limit, peer);
}

// A pace verdict can come in a phase after the answer, so recheck() logs this text directly rather
// than through the current limit.
constexpr LimitText kBelowPace{spdlog::level::warn, "answer_rate",
                               "answer cut: the peer took it below its pace"};

}  // namespace

Http1Deadline::Http1Deadline(boost::asio::ip::tcp::socket& socket,
                             const ConnectionTimeouts& timeouts,
                             boost::asio::ip::tcp::endpoint peer)
    : socket_(socket),
      timeouts_(timeouts),
      peer_(peer.address().to_string() + ":" + std::to_string(peer.port())),
      watch_(socket, timeouts),
      deadline_(socket) {
    // The callback keeps `this`, so the object must stay at its address.
    deadline_.recheck([this] { return recheck(); });
}

void Http1Deadline::hold(Limit limit, Clock::time_point when) {
    limit_ = limit;
    point_ = when;
    // An answer the peer has taken by now holds up nothing (the idle time starts now).
    if (watch_.waiting()) watch_.check();
    // The timer may wake early for the watch while point_ keeps the full limit: with 10 s left and
    // a check due in 1 s, it is set to 1 s.
    deadline_.expires_at(watch_.waiting() ? std::min(when, watch_.next_check()) : when);
}

void Http1Deadline::hold_never() {
    limit_ = Limit::none;
    point_ = Clock::time_point::max();
    deadline_.expires_never();
}

void Http1Deadline::writing() {
    watch_.writing();
    limit_ = Limit::answer;
    // The answer phase has no point of its own; only the watch's verdict can end it.
    point_ = Clock::time_point::max();
    deadline_.expires_at(watch_.next_check());
}

std::optional<Http1Deadline::Clock::time_point> Http1Deadline::recheck() {
    const Clock::time_point now = Clock::now();
    if (limit_ == Limit::none) return std::nullopt;
    if (watch_.waiting() || limit_ == Limit::answer) {
        switch (watch_.check()) {
            case AnswerWatch::Verdict::stalled:
                log_end(text_of(Limit::answer), peer_);
                reset_on_close(socket_);
                return std::nullopt;
            case AnswerWatch::Verdict::below_pace:
                log_end(kBelowPace, peer_);
                reset_on_close(socket_);
                return std::nullopt;
            case AnswerWatch::Verdict::keeps_up:
                // The idle time starts once the peer has taken the answer.
                if (limit_ == Limit::idle) point_ = now + timeouts_.idle;
                return std::min(point_, watch_.next_check());
            case AnswerWatch::Verdict::taken:
                if (limit_ == Limit::answer) return watch_.next_check();
                if (limit_ == Limit::idle) point_ = std::max(point_, now + timeouts_.idle);
                break;
        }
    }
    // The wake-up may have been for the watch alone, so a point still ahead is waited for again.
    if (point_ > now) return point_;
    log_end(text_of(limit_), peer_);
    return std::nullopt;
}

}  // namespace kuv::http::detail
