#include "http2_deadlines.hpp"

#include <algorithm>

#include "answer_watch.hpp"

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
    auto connection_by = [&](Clock::time_point p, std::uint32_t code, const char* limit,
                             bool answer = false) {
        if (d.connection && *d.connection <= p) return;
        d.connection = p;
        d.code = code;
        d.limit = limit;
        d.answer = answer;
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
    if (std::uint64_t taken = peer_taken(socket_, written_); taken > taken_) {
        taken_ = taken;
        taken_since_ = now;
    }
    // Answers wait for the peer while they are ready to go out or sent and not yet all taken.
    const bool untaken = taken_ < written_;
    const bool held = ready || untaken;
    // An answer that has just become ready starts its wait, and its pace, now.
    if (held && !answer_was_ready_) {
        answer_progress_ = answer_pace_since_ = taken_since_ = now;
        answer_pace_from_ = taken_;
    }
    answer_was_ready_ = held;
    if (header_block_since_)
        connection_by(*header_block_since_ + t.head, NGHTTP2_ENHANCE_YOUR_CALM, "head_ms");
    if (incomplete)
        connection_by(request_progress_ + t.stall, NGHTTP2_ENHANCE_YOUR_CALM, "stall_ms");
    // The stall time runs from the last bytes the peer was seen to take; the deadline passing is
    // when it is looked at again.
    if (writing_since_) {
        connection_by(std::max(*writing_since_, taken_since_) + t.stall, NGHTTP2_ENHANCE_YOUR_CALM,
                      "stall_ms", true);
    } else if (untaken) {
        connection_by(taken_since_ + t.stall, NGHTTP2_ENHANCE_YOUR_CALM, "stall_ms", true);
    } else if (ready) {
        // Nothing is being written, so only a window the peer keeps shut holds the answer up.
        connection_by(answer_progress_ + t.stall, NGHTTP2_ENHANCE_YOUR_CALM, "stall_ms", true);
    }
    if (held) {
        connection_by(pace_deadline(t.answer_grace, t.answer_rate, answer_pace_since_,
                                    taken_ - answer_pace_from_),
                      NGHTTP2_ENHANCE_YOUR_CALM, "answer_rate", true);
    }
    // A connection whose peer still takes an answer is not idle.
    if (!incomplete && !working && !streaming && !untaken)
        connection_by(activity_ + t.idle, NGHTTP2_NO_ERROR, "idle_ms");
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
