/*
 * Assembles each stream's request from header fields and body bytes, and meters the flow-control
 * credit the peer gets back for them. Fields go through header, end_of_headers closes the block,
 * receive buffers the body until ended, refuse or cut stops it, and make_request builds what
 * handlers see. The streams share upload_slot_, the id of the one body whose stream window reopens
 * as data arrives, or 0 when free. Other bodies stop at their first window until release_slot
 * passes the slot on.
 */
#include "http2_requests.hpp"

#include <charconv>
#include <utility>

#include <boost/beast/core/string.hpp>

namespace kuv::http::detail::h2 {

namespace {

Refusal body_too_long() {
    return {Status::payload_too_large, "Failed to buffer the request body: length limit exceeded"};
}

}  // namespace

void Requests::header(IncomingRequest& r, std::string_view n, std::string_view v) {
    if (r.head_too_large) return;
    // The whole header list, cookie crumbs and pseudo-headers included, shares the limit of an
    // HTTP/1.1 head; past it the rest of the block is only decoded, not kept.
    r.header_bytes += n.size() + v.size() + kFieldOverhead;
    // A :method of GET counts 7 + 3 + 32 = 42 bytes. Past the limit, the flag makes later fields
    // return early and end_of_headers refuse.
    if (r.header_bytes > kHeaderLimit) {
        r.head_too_large = true;
        r.message = {};
        r.cookie.clear();
        return;
    }
    if (n == ":method") {
        r.method = v;
    } else if (n == ":path") {
        r.path = v;
    } else if (n == ":authority") {
        r.authority = v;
    } else if (n == "cookie") {
        // A client may split its cookies over several fields; handlers see one header, as in
        // HTTP/1.1. They are joined once the block is complete.
        if (!r.cookie.empty()) r.cookie.append("; ");
        r.cookie.append(v);
    } else if (!n.starts_with(':')) {
        r.message.insert(n, v);
    }
}

std::optional<Refusal> Requests::end_of_headers(IncomingRequest& r) {
    r.pace_since = Clock::now();
    if (r.head_too_large)
        return Refusal{Status::request_header_fields_too_large, "Request header fields too large"};
    if (!r.cookie.empty()) r.message.set(beast_http::field::cookie, r.cookie);
    // A declared length over the limit is refused before any of the body arrives.
    auto declared = r.message[beast_http::field::content_length];
    std::size_t length = 0;
    auto [end, err] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
    // An absent, unparsable or overflowing length passes here; the running count in receive still
    // applies the limit.
    if (!declared.empty() && err == std::errc{} && length > kBodyLimit) return body_too_long();
    return std::nullopt;
}

std::optional<Refusal> Requests::receive(nghttp2_session* session, std::int32_t id, Stream* s,
                                         std::span<const std::uint8_t> data) {
    const std::size_t len = data.size();
    if (!s || s->in.refused || s->in.cut) {
        nghttp2_session_consume(session, id, len);  // dropped at once
        // A refused body that has not ended is still paced, so its dropped bytes count.
        if (s) s->in.pace_bytes += len;
        return std::nullopt;
    }
    IncomingRequest& r = s->in;
    r.body_size += len;
    r.pace_bytes += len;
    // held is owed to the connection window, held_stream to the stream's. Both are counted before
    // the limit check, so that refuse returns this chunk too.
    r.held += len;
    if (upload_slot_ == s->id) {
        nghttp2_session_consume_stream(session, s->id, len);
    } else {
        r.held_stream += len;
    }
    if (r.body_size > kBodyLimit) return body_too_long();
    r.message.body().append(reinterpret_cast<const char*>(data.data()), len);
    // The first body to bring data while the slot is free takes it, which also credits the chunk
    // just counted.
    if (upload_slot_ == 0) take_slot(session, *s);
    return std::nullopt;
}

void Requests::ended(nghttp2_session* session, Streams& streams, Stream& s) {
    s.in.done = true;
    release_slot(session, streams, s.id);
}

void Requests::refuse(nghttp2_session* session, Streams& streams, Stream& s) {
    s.in.refused = true;
    s.in.message = {};
    give_back(session, s, true);
    release_slot(session, streams, s.id);
}

void Requests::cut(nghttp2_session* session, Streams& streams, Stream& s) {
    s.in.cut = true;
    // This zeroes held_stream, which keeps a cut stream out of later slot scans: they do not test
    // cut.
    give_back(session, s, true);
    release_slot(session, streams, s.id);
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_ENHANCE_YOUR_CALM);
}

void Requests::give_back(nghttp2_session* session, Stream& s, bool stream_too) {
    IncomingRequest& r = s.in;
    // With stream_too false the stream's debt is dropped uncredited and only the connection window
    // reopens.
    if (stream_too && r.held_stream) nghttp2_session_consume_stream(session, s.id, r.held_stream);
    r.held_stream = 0;
    if (r.held) nghttp2_session_consume_connection(session, r.held);
    r.held = 0;
}

void Requests::take_slot(nghttp2_session* session, Stream& s) {
    upload_slot_ = s.id;
    // The pace starts afresh, so waiting for the slot is not held against the peer.
    s.in.pace_since = Clock::now();
    s.in.pace_bytes = 0;
    if (s.in.held_stream) nghttp2_session_consume_stream(session, s.id, s.in.held_stream);
    s.in.held_stream = 0;
}

void Requests::release_slot(nghttp2_session* session, Streams& streams, std::int32_t id) {
    if (upload_slot_ != id) return;
    upload_slot_ = 0;
    // The longest-waiting body that has used up its first window goes next.
    Stream* next = nullptr;
    for (auto& [sid, s] : streams.all) {
        // If streams 3 and 7 hold bytes, 3 goes next; one with nothing held is passed over.
        if (s->in.done || s->in.refused || s->in.held_stream == 0) continue;
        if (!next || sid < next->id) next = s.get();
    }
    if (next) take_slot(session, *next);
}

std::shared_ptr<Request> Requests::make_request(IncomingRequest& r, const tcp::endpoint& remote,
                                                const asio::any_io_executor& executor,
                                                const TrustedProxies& trusted) {
    Request::Message& m = r.message;
    Method method = beast_http::string_to_verb(r.method);
    // Beast's verb setter throws on unknown, so an unrecognised method is kept as text.
    if (method == Method::unknown) {
        m.method_string(r.method);
    } else {
        m.method(method);
    }
    m.target(r.path);
    m.version(20);
    // Handlers read the host from "Host" whichever version carried the request.
    if (!r.authority.empty() && m.find(beast_http::field::host) == m.end())
        m.set(beast_http::field::host, r.authority);
    return std::make_shared<Request>(std::move(m), remote, executor, 2, &trusted);
}

}  // namespace kuv::http::detail::h2
