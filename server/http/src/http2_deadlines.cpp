#include "http2_deadlines.hpp"

namespace kuv::http::detail::h2 {

// A streamed answer (server-sent events) keeps the connection open as long as it runs; a handler
// at work keeps it from counting as idle.
Deadlines::Due Deadlines::due(const Streams& streams, const Requests& requests) {
    const ConnectionTimeouts& t = timeouts_;
    const Clock::time_point now = Clock::now();
    Due d;
    auto no_later = [](std::optional<Clock::time_point>& when, Clock::time_point p) {
        if (!when || p < *when) when = p;
    };
    auto connection_by = [&](Clock::time_point p, std::uint32_t code) {
        if (d.connection && *d.connection <= p) return;
        d.connection = p;
        d.code = code;
    };
    bool incomplete = false, working = false, streaming = false, ready = false;
    for (const auto& [id, s] : streams.all) {
        if (!s->in.done) {
            incomplete = true;
            if (auto b = body_due(*s, requests)) no_later(d.body, *b);
        } else if (!s->out.answered) {
            working = true;
        }
        if (s->out.stream && !s->out.stream_finished) streaming = true;
        if (s->out.answered && s->out.ready()) ready = true;
    }
    // An answer that has just become ready starts its wait, and its pace, now.
    if (ready && !answer_was_ready_) {
        answer_progress_ = answer_pace_since_ = now;
        answer_taken_ = 0;
    }
    answer_was_ready_ = ready;
    if (header_block_since_)
        connection_by(*header_block_since_ + t.head, NGHTTP2_ENHANCE_YOUR_CALM);
    if (incomplete) connection_by(request_progress_ + t.stall, NGHTTP2_ENHANCE_YOUR_CALM);
    if (writing_since_) {
        connection_by(*writing_since_ + t.stall, NGHTTP2_ENHANCE_YOUR_CALM);
    } else if (ready) {
        // Nothing is being written, so only a window the peer keeps shut holds the answer up.
        connection_by(answer_progress_ + t.stall, NGHTTP2_ENHANCE_YOUR_CALM);
    }
    if (ready) {
        connection_by(
            pace_deadline(t.answer_grace, t.answer_rate, answer_pace_since_, answer_taken_),
            NGHTTP2_ENHANCE_YOUR_CALM);
    }
    if (!incomplete && !working && !streaming) connection_by(activity_ + t.idle, NGHTTP2_NO_ERROR);
    return d;
}

// A body that waits for the upload slot waits on us, not on its peer.
std::optional<Clock::time_point> Deadlines::body_due(const Stream& s,
                                                     const Requests& requests) const {
    if (s.in.done || s.in.cut || requests.waits_for_slot(s)) return std::nullopt;
    return pace_deadline(timeouts_, s.in.pace_since, s.in.pace_bytes);
}

void Deadlines::update(const Streams& streams, const Requests& requests) {
    Due d = due(streams, requests);
    std::optional<Clock::time_point> when = d.connection;
    if (d.body && (!when || *d.body < *when)) when = d.body;
    if (when) {
        deadline_.expires_at(*when);
    } else {
        deadline_.expires_never();
    }
}

}  // namespace kuv::http::detail::h2
