/*
 * Turns a handler's response into an nghttp2 answer and feeds its body to the library in pieces.
 * submit() moves the body into the stream's OutgoingAnswer; read() then copies from its `unsent`
 * view and, for a streamed body, refills that view once it is empty. A file piece is counted in
 * reading_ from the moment it is asked for, so it weighs on the backlog before it arrives. A file
 * that finds the backlog full is deferred and queued until resume_starved() wakes it.
 */
#include "http2_answers.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/core/string.hpp>

#include "file_body.hpp"

namespace kuv::http::detail::h2 {

void Answers::submit(nghttp2_session* session, ServerContext& ctx, Stream& stream, Response res,
                     bool head, nghttp2_data_source_read_callback read_body) {
    OutgoingAnswer& s = stream.out;
    s.answered = true;
    bool bodiless = bodiless_status(res.status);
    if (bodiless) {
        res.body.clear();
        res.shared.reset();
        res.file.reset();
    }
    if (res.file && res.file->size() == 0) res.file.reset();  // as any other empty body
    // Stays empty for a streamed body, whose answer then carries no content-length.
    std::optional<std::uint64_t> known;
    if (res.file) {
        known = res.file->size();
    } else if (!res.stream) {
        known = res.whole_body().size();
    }

    // HTTP/2 wants lower-case names and none of the connection-specific headers.
    std::string status = std::to_string(static_cast<unsigned>(res.status));
    std::string length = known ? std::to_string(*known) : std::string();
    std::size_t names_size = 0;
    for (const auto& f : res.headers) names_size += f.name_string().size();
    std::string names;
    names.reserve(names_size);  // no reallocation below: the nv entries point into it
    std::vector<nghttp2_nv> nv;
    // Two more than the handler's fields, for :status and content-length.
    nv.reserve(2 + std::distance(res.headers.begin(), res.headers.end()));
    // The entries only point at their text; without the no-copy flags nghttp2 copies it during the
    // submit call, so these locals need not live longer.
    auto add = [&nv](std::string_view n, std::string_view v) {
        nv.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(),
                      v.size(), NGHTTP2_NV_FLAG_NONE});
    };
    // HTTP/2 requires pseudo-headers before the ordinary fields.
    add(":status", status);
    for (const auto& f : res.headers) {
        using F = beast_http::field;
        F k = f.name();
        if (k == F::connection || k == F::keep_alive || k == F::proxy_connection ||
            k == F::transfer_encoding || k == F::upgrade || k == F::content_length) {
            continue;
        }
        std::size_t begin = names.size();
        for (char ch : f.name_string())
            names.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch);
        add(std::string_view(names).substr(begin), f.value());
    }
    // Replaces a length set by the handler, skipped above. HEAD gets it too: for a 1200-byte file
    // it says 1200 and no body follows.
    if (known && !bodiless) add("content-length", length);

    // Shared bytes stay with their owner, kept here while they are sent, and `owned` false leaves
    // them out of backlog_used().
    if (res.shared) {
        s.owner = std::move(res.shared->owner);
        s.unsent = res.shared->bytes;
        s.owned = false;
    } else {
        s.body = std::move(res.body);
        // The view is taken after the move, because moving may change where the bytes lie.
        s.unsent = s.body;
    }
    s.stream = std::move(res.stream);
    bool has_body = !head && !bodiless && (s.stream || res.file || !s.unsent.empty());
    if (has_body && res.file) {
        // A set length also marks the stream as a file for read(), which applies the backlog and
        // size checks only then.
        s.length = res.file->size();
        s.stream = stream_file(ctx, std::move(res.file));
    }
    nghttp2_data_provider provider{};
    provider.source.ptr = &stream;
    provider.read_callback = read_body;
    // A HEAD request or a bodiless status leaves the stream without a reader, so its producer is
    // told to give up.
    if (s.stream && !has_body) {
        s.stream->abandon();
        s.stream.reset();
    }
    // Without a provider the head itself ends the stream.
    nghttp2_submit_response(session, stream.id, nv.data(), nv.size(),
                            has_body ? &provider : nullptr);
}

ssize_t Answers::read(nghttp2_session* session, const Streams& streams, Stream& stream,
                      std::size_t sending, std::uint8_t* buf, std::size_t length,
                      std::uint32_t* flags) {
    const std::int32_t id = stream.id;
    OutgoingAnswer& s = stream.out;
    if (s.stream && s.unsent.empty() && !s.stream_finished) {
        // As much as the peer's windows let through now: a file reads no more than that.
        auto window = std::min(nghttp2_session_get_stream_remote_window_size(session, id),
                               nghttp2_session_get_remote_window_size(session));
        // A closed window still asks for one byte, never for zero or a negative count.
        std::size_t room = static_cast<std::size_t>(std::max(window, 1));
        if (s.length && !s.reading && s.stream->waiting() == 0) {
            // A file's next piece is read only while the backlog has room, so that what the
            // connection holds is the backlog and one piece at most.
            if (s.starved) return NGHTTP2_ERR_DEFERRED;
            if (!backlog_has_room(streams, sending)) {
                s.starved = true;
                starved_.push_back(id);
                return NGHTTP2_ERR_DEFERRED;
            }
            // Reserved before the piece is asked for, so other files see it in the backlog; a
            // window of 1 still reserves kFileLeastPiece.
            s.reading = std::clamp(room, kFileLeastPiece, kFilePiece);
            reading_ += s.reading;
        }
        StreamState::Chunk chunk = s.stream->take(room);
        // An empty, unfinished chunk means the piece is still on its way, so its reservation stays
        // and is not made twice.
        if (!chunk.data.empty() || chunk.finished) {
            reading_ -= s.reading;
            s.reading = 0;
        }
        if (chunk.broken) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // reset, not ended
        s.body = std::move(chunk.data);
        s.unsent = s.body;
        s.stream_finished = chunk.finished;
        // With length 100 and 80 streamed, a chunk of 30 fails, one of 20 completes the file, and
        // an end after 10 more fails at 90.
        if (s.length) {
            // A file that ended short, or grew: reset, so that the peer never takes what it got
            // for the whole.
            if (s.body.size() > *s.length - s.streamed)
                return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
            s.streamed += s.body.size();
            if (s.streamed == *s.length) s.stream_finished = true;
            if (s.stream_finished && s.streamed < *s.length)
                return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
    }
    std::size_t n = std::min(length, s.unsent.size());
    if (n == 0 && s.stream && !s.stream_finished) return NGHTTP2_ERR_DEFERRED;  // resume() wakes it
    std::memcpy(buf, s.unsent.data(), n);
    s.unsent.remove_prefix(n);
    // The end is flagged along with the last bytes: 10 bytes at 4 a call go as 4, 4 and 2, the
    // third with EOF.
    if (s.unsent.empty() && (!s.stream || s.stream_finished)) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

std::size_t Answers::backlog_used(const Streams& streams, std::size_t sending) const {
    std::size_t n = sending;
    for (const auto& [id, s] : streams.all) {
        if (s->out.owned) n += s->out.unsent.size();
        if (s->out.stream) n += s->out.stream->waiting();
    }
    // reading_ already covers the whole connection, so it is added once, outside the loop.
    return n + reading_;
}

void Answers::resume_starved(nghttp2_session* session, Streams& streams, std::size_t sending) {
    while (!starved_.empty() && backlog_has_room(streams, sending)) {
        std::int32_t id = starved_.front();
        starved_.pop_front();
        Stream* s = streams.find(id);
        // A closed stream's id stays queued until it is met and skipped here.
        if (!s || !s->out.starved) continue;
        // Cleared before the resume, since read() defers at once while it is set; if the backlog
        // has filled again by then, the file rejoins the queue at its end.
        s->out.starved = false;
        nghttp2_session_resume_data(session, id);
    }
}

void Answers::stream_closed(Stream& s) {
    if (s.out.stream) s.out.stream->abandon();
    // Gives back the piece still being read, or the backlog would stay smaller for the other
    // streams. A second call for the same stream would subtract it twice.
    reading_ -= s.out.reading;
}

}  // namespace kuv::http::detail::h2
