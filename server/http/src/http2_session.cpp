// The nghttp2 session's side of an HTTP/2 connection: the library's callbacks, each handing what
// came to the part it concerns, and what they set going (handlers, answers).
#include <exception>
#include <span>
#include <utility>

#include "http2_connection.hpp"
#include "http2_limits.hpp"
#include "log.hpp"

namespace kuv::http::detail::h2 {

namespace {

template <class F>
int guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::exception& e) {
        logger()->error("HTTP/2 session failed: {}", e.what());
    } catch (...) {
        logger()->error("HTTP/2 session failed");
    }
    return NGHTTP2_ERR_CALLBACK_FAILURE;
}

}  // namespace

const nghttp2_session_callbacks* Http2Connection::callbacks() {
    static const nghttp2_session_callbacks* shared = [] {
        nghttp2_session_callbacks* cb = nullptr;
        nghttp2_session_callbacks_new(&cb);
        nghttp2_session_callbacks_set_on_begin_frame_callback(cb, on_begin_frame);
        nghttp2_session_callbacks_set_on_begin_headers_callback(cb, on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(cb, on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data_chunk);
        nghttp2_session_callbacks_set_on_frame_recv_callback(cb, on_frame_recv);
        nghttp2_session_callbacks_set_on_stream_close_callback(cb, on_stream_close);
        return cb;
    }();
    return shared;
}

const nghttp2_option* Http2Connection::options() {
    static const nghttp2_option* shared = [] {
        nghttp2_option* opt = nullptr;
        nghttp2_option_new(&opt);
        // Window updates follow what this connection gives back, not what it receives.
        nghttp2_option_set_no_auto_window_update(opt, 1);
        return opt;
    }();
    return shared;
}

int Http2Connection::on_begin_frame(nghttp2_session*, const nghttp2_frame_hd* hd, void* user) {
    // A header block runs from its HEADERS frame through its CONTINUATION frames; any other frame
    // ends it (the library refuses a connection that breaks one off).
    auto& c = self(user);
    if (hd->type == NGHTTP2_HEADERS) {
        c.deadlines_.header_block_begins();
    } else if (hd->type != NGHTTP2_CONTINUATION) {
        c.deadlines_.header_block_ends();
    }
    return 0;
}

int Http2Connection::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    return guarded([&] {
        auto& c = self(user);
        c.deadlines_.request_progress();
        // A handler still at work for a stream the peer has reset holds its place in the limit.
        if (c.admission_.stream_limit_reached(c.streams_.all.size())) {
            nghttp2_submit_rst_stream(c.session_, NGHTTP2_FLAG_NONE, frame->hd.stream_id,
                                      NGHTTP2_REFUSED_STREAM);
            c.waste();
            return 0;
        }
        auto s = std::make_unique<Stream>();
        s->id = frame->hd.stream_id;
        c.streams_.all[s->id] = std::move(s);
        c.deadlines_.request_progress();
        return 0;
    });
}

int Http2Connection::on_header(nghttp2_session*, const nghttp2_frame* frame,
                               const std::uint8_t* name, std::size_t namelen,
                               const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
                               void* user) {
    // Trailers (a later HEADERS frame) are not part of the request a handler sees.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto& c = self(user);
    Stream* s = c.streams_.find(frame->hd.stream_id);
    if (!s) return 0;
    return guarded([&] {
        Requests::header(s->in, {reinterpret_cast<const char*>(name), namelen},
                         {reinterpret_cast<const char*>(value), valuelen});
        return 0;
    });
}

int Http2Connection::on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t id,
                                   const std::uint8_t* data, std::size_t len, void* user) {
    return guarded([&] {
        auto& c = self(user);
        Stream* s = c.streams_.find(id);
        c.deadlines_.request_progress();
        if (auto refusal = c.requests_.receive(session, id, s, {data, len}))
            c.refuse(*s, std::move(*refusal));
        return 0;
    });
}

int Http2Connection::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type == NGHTTP2_RST_STREAM) {
        // Called before the library closes the stream.
        return guarded([&] {
            auto& c = self(user);
            Stream* s = c.streams_.find(frame->hd.stream_id);
            if (s && !s->out.answered) c.waste();
            return 0;
        });
    }
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    return guarded([&] {
        auto& c = self(user);
        if (frame->hd.type == NGHTTP2_HEADERS) c.deadlines_.header_block_ends();
        Stream* s = c.streams_.find(frame->hd.stream_id);
        if (!s) return 0;
        c.deadlines_.request_progress();
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            if (auto refusal = Requests::end_of_headers(s->in)) c.refuse(*s, std::move(*refusal));
        }
        if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
            c.requests_.ended(c.session_, c.streams_, *s);
            // Started by admit() once the session has read through the bytes at hand: a stream
            // reset in the same bytes starts nothing.
            if (!s->in.refused && !s->in.cut) c.admission_.hold_back(s->id);
        }
        return 0;
    });
}

int Http2Connection::on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
    return guarded([&] {
        auto& c = self(user);
        auto it = c.streams_.all.find(id);
        if (it == c.streams_.all.end()) return 0;
        Stream& s = *it->second;
        c.answers_.stream_closed(s);
        c.admission_.stream_closed(s.handler);
        Requests::give_back(c.session_, s, false);
        auto owned = std::move(it->second);
        c.streams_.all.erase(it);
        c.requests_.release_slot(c.session_, c.streams_, id);
        c.drained();
        return 0;
    });
}

ssize_t Http2Connection::read_body(nghttp2_session* session, std::int32_t, std::uint8_t* buf,
                                   std::size_t length, std::uint32_t* flags,
                                   nghttp2_data_source* source, void* user) {
    auto& c = self(user);
    auto& s = *static_cast<Stream*>(source->ptr);
    ssize_t n = c.answers_.read(session, c.streams_, s, c.out_.size(), buf, length, flags);
    if (n > 0) {
        c.deadlines_.answer_taken();
        c.drained();
    }
    return n;
}

void Http2Connection::refuse(Stream& s, Refusal refusal) {
    requests_.refuse(session_, streams_, s);
    submit(s, text_response(refusal.status, std::move(refusal.text)), s.in.method == "HEAD");
}

void Http2Connection::drained() {
    if ((!admission_.holds_back() && !answers_.starving()) || admit_posted_) return;
    // Posted: this runs inside the library's calls, where no handler may start.
    admit_posted_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->admit(); });
}

void Http2Connection::admit() {
    admit_posted_ = false;
    if (!serving()) return;
    // Answers under way go first; each resumed one asks for its piece as the session sends.
    answers_.resume_starved(session_, streams_, out_.size());
    admission_.start_held_back([this] { return answers_.backlog_has_room(streams_, out_.size()); },
                               [this](std::int32_t id) {
                                   Stream* s = streams_.find(id);
                                   return !s || start(*s);
                               });
    update_deadline();
    send_soon();
}

bool Http2Connection::start(Stream& s) {
    Handler& h = s.handler;
    if (!h.request) {
        h.request =
            Requests::make_request(s.in, remote_, socket_.get_executor(), ctx_->trusted_proxies);
        h.route = ctx_->router->find(*h.request);
    }
    const bool head = h.request->method() == Method::head;
    if (auto routed = routed_in_place(h.route, *h.request)) {
        // On the connection's thread already: nothing to hand back. The stream keeps no request
        // through its answer, which a peer can make last (the stream may even be gone after it).
        auto request = std::move(h.request);
        if (routed->websocket) routed->response = *websocket_rejection(*request);
        answer(s.id, std::move(routed->response), head, std::exchange(s.in.held, 0), false);
        return true;
    }
    if (!admission_.take_pool_share(h, ctx_->pool_handlers)) return false;
    // The body stays held until the handler is done with it, even if the stream goes first.
    std::size_t held = std::exchange(s.in.held, 0);
    s.in.held_stream = 0;
    run_on_pool(
        *ctx_, h.route, *h.request,
        [self = shared_from_this(), request = h.request, id = s.id, head, held](Routed routed) {
            try {
                if (routed.websocket) routed.response = *websocket_rejection(*request);
                auto executor = self->socket_.get_executor();
                asio::post(executor, [self = std::move(self), id, head, held,
                                      response = std::move(routed.response)]() mutable {
                    self->answer(id, std::move(response), head, held, true);
                });
            } catch (const std::exception& e) {
                logger()->error("HTTP/2 answer lost: {}", e.what());
            }
        },
        h.dropped);
    // The handler's task holds the request while it needs it.
    h.request.reset();
    return true;
}

void Http2Connection::waste() {
    if (admission_.wasted()) end(NGHTTP2_ENHANCE_YOUR_CALM);
}

void Http2Connection::answer(std::int32_t id, Response res, bool head, std::size_t held,
                             bool pooled) noexcept {
    Stream* s = streams_.find(id);
    if (pooled) admission_.pool_handler_done(s ? &s->handler : nullptr);
    if (!serving()) {
        if (res.stream) res.stream->abandon();
        return;
    }
    if (held) nghttp2_session_consume_connection(session_, held);
    if (!s) {  // the client reset the stream
        if (res.stream) res.stream->abandon();
        if (pooled) return admit();  // its share of the pool is free
        update_deadline();
        send_soon();
        return;
    }
    try {
        submit(*s, std::move(res), head);
    } catch (const std::exception& e) {
        logger()->error("HTTP/2 answer failed: {}", e.what());
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    }
    if (pooled && admission_.holds_back()) return admit();
    update_deadline();
    send_soon();
}

void Http2Connection::submit(Stream& s, Response res, bool head) {
    admission_.answer_begins();
    deadlines_.activity();
    answers_.submit(session_, *ctx_, s, std::move(res), head, read_body);
    if (s.out.stream) {
        s.out.stream->attach(
            [weak = weak_from_this(), executor = socket_.get_executor(), id = s.id] {
                asio::post(executor, [weak, id] {
                    if (auto self = weak.lock()) self->resume(id);
                });
            });
    }
}

void Http2Connection::resume(std::int32_t id) {
    if (!sending() || !streams_.find(id)) return;
    nghttp2_session_resume_data(session_, id);
    send_soon();
}

}  // namespace kuv::http::detail::h2
