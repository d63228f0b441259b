// HTTP/2 with prior knowledge over an nghttp2 server session. Two coroutines share the session on
// the connection's strand: the reader feeds received bytes to nghttp2 (whose callbacks collect each
// stream's request and send it to the worker pool when it is complete), and the writer sends
// whatever nghttp2 has queued, sleeping on a timer that every new piece of work cancels. Answers
// come back from the pool by a post to the strand, so the session is only ever touched there.
#include <nghttp2/nghttp2.h>

#include <array>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>

#include "connection.hpp"
#include "stream_state.hpp"

namespace kuv::http::detail {

namespace {

constexpr std::uint32_t kMaxConcurrentStreams = 100;

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
  public:
    Http2Connection(std::shared_ptr<ServerContext> ctx, tcp::socket socket)
        : ctx_(std::move(ctx)), socket_(std::move(socket)), wake_(socket_.get_executor()) {
        boost::system::error_code ec;
        remote_ = socket_.remote_endpoint(ec);
    }
    ~Http2Connection() {
        for (auto& [id, s] : streams_) {
            if (s->stream) s->stream->abandon();
        }
        if (session_) nghttp2_session_del(session_);
    }

    asio::awaitable<void> run(std::string preface);

  private:
    struct Stream {
        std::int32_t id = 0;
        Request::Message message;
        std::string method, path, authority;
        std::size_t body_size = 0;
        bool request_done = false;
        // Answered 413 before the request ended: the rest of its body is read and dropped (a reset
        // of the stream would make some clients fail the upload before they read the answer).
        bool refused = false;
        // The answer being sent: a whole body, or what a streamed body gave so far.
        std::string body;
        std::size_t sent = 0;
        std::shared_ptr<StreamState> stream;
        bool stream_finished = false;
    };

    static const nghttp2_session_callbacks* callbacks();
    static Http2Connection& self(void* user) { return *static_cast<Http2Connection*>(user); }
    Stream* find(std::int32_t id) {
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second.get();
    }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                         std::uint8_t flags, void* user);
    static int on_data_chunk(nghttp2_session*, std::uint8_t flags, std::int32_t id,
                             const std::uint8_t* data, std::size_t len, void* user);
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code,
                               void* user);
    static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf,
                             std::size_t length, std::uint32_t* flags, nghttp2_data_source* source,
                             void* user);

    void refuse_too_large(Stream& s);
    void dispatch(Stream& s);
    void submit(std::int32_t id, Response response, bool head);
    void resume(std::int32_t id);
    void wake() { wake_.cancel(); }

    asio::awaitable<void> reader(std::shared_ptr<Http2Connection> keep);
    asio::awaitable<void> writer();

    std::shared_ptr<ServerContext> ctx_;
    tcp::socket socket_;
    tcp::endpoint remote_;
    asio::steady_timer wake_;
    nghttp2_session* session_ = nullptr;
    std::unordered_map<std::int32_t, std::unique_ptr<Stream>> streams_;
    std::string out_;
    bool closed_ = false;
    bool read_done_ = false;
};

const nghttp2_session_callbacks* Http2Connection::callbacks() {
    static const nghttp2_session_callbacks* shared = [] {
        nghttp2_session_callbacks* cb = nullptr;
        nghttp2_session_callbacks_new(&cb);
        nghttp2_session_callbacks_set_on_begin_headers_callback(cb, on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(cb, on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data_chunk);
        nghttp2_session_callbacks_set_on_frame_recv_callback(cb, on_frame_recv);
        nghttp2_session_callbacks_set_on_stream_close_callback(cb, on_stream_close);
        return cb;
    }();
    return shared;
}

int Http2Connection::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto s = std::make_unique<Stream>();
    s->id = frame->hd.stream_id;
    self(user).streams_[s->id] = std::move(s);
    return 0;
}

int Http2Connection::on_header(nghttp2_session*, const nghttp2_frame* frame,
                               const std::uint8_t* name, std::size_t namelen,
                               const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
                               void* user) {
    // Trailers (a later HEADERS frame) are not part of the request a handler sees.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Stream* s = self(user).find(frame->hd.stream_id);
    if (!s) return 0;
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method") {
        s->method = v;
    } else if (n == ":path") {
        s->path = v;
    } else if (n == ":authority") {
        s->authority = v;
    } else if (n == "cookie") {
        // A client may split its cookies over several fields; handlers see one header, as in
        // HTTP/1.1.
        auto it = s->message.find(beast_http::field::cookie);
        if (it == s->message.end()) {
            s->message.insert(n, v);
        } else {
            std::string joined(it->value());
            joined.append("; ").append(v);
            s->message.set(beast_http::field::cookie, joined);
        }
    } else if (!n.starts_with(':')) {
        s->message.insert(n, v);
    }
    return 0;
}

int Http2Connection::on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id,
                                   const std::uint8_t* data, std::size_t len, void* user) {
    auto& c = self(user);
    Stream* s = c.find(id);
    if (!s || s->refused) return 0;
    s->body_size += len;
    if (s->body_size > kBodyLimit) {
        c.refuse_too_large(*s);
        return 0;
    }
    s->message.body().append(reinterpret_cast<const char*>(data), len);
    return 0;
}

int Http2Connection::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& c = self(user);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    Stream* s = c.find(frame->hd.stream_id);
    if (!s) return 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        // A declared length over the limit is refused before any of the body arrives.
        auto declared = s->message[beast_http::field::content_length];
        std::size_t length = 0;
        auto [end, err] =
            std::from_chars(declared.data(), declared.data() + declared.size(), length);
        if (!declared.empty() && err == std::errc{} && length > kBodyLimit) c.refuse_too_large(*s);
    }
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
        s->request_done = true;
        if (!s->refused) c.dispatch(*s);
    }
    return 0;
}

int Http2Connection::on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
    auto& c = self(user);
    auto it = c.streams_.find(id);
    if (it == c.streams_.end()) return 0;
    if (it->second->stream) it->second->stream->abandon();
    c.streams_.erase(it);
    return 0;
}

ssize_t Http2Connection::read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf,
                                   std::size_t length, std::uint32_t* flags,
                                   nghttp2_data_source* source, void*) {
    auto& s = *static_cast<Stream*>(source->ptr);
    if (s.stream && s.sent == s.body.size() && !s.stream_finished) {
        StreamState::Chunk chunk = s.stream->take();
        s.body = std::move(chunk.data);
        s.sent = 0;
        s.stream_finished = chunk.finished;
    }
    std::size_t n = std::min(length, s.body.size() - s.sent);
    if (n == 0 && s.stream && !s.stream_finished) return NGHTTP2_ERR_DEFERRED;  // resume() wakes it
    std::memcpy(buf, s.body.data() + s.sent, n);
    s.sent += n;
    if (s.sent == s.body.size() && (!s.stream || s.stream_finished))
        *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

void Http2Connection::refuse_too_large(Stream& s) {
    s.refused = true;
    s.message.body().clear();
    submit(s.id,
           text_response(Status::payload_too_large,
                         "Failed to buffer the request body: length limit exceeded"),
           s.method == "HEAD");
}

void Http2Connection::dispatch(Stream& s) {
    Request::Message& m = s.message;
    Method method = beast_http::string_to_verb(s.method);
    if (method == Method::unknown) {
        m.method_string(s.method);
    } else {
        m.method(method);
    }
    m.target(s.path);
    m.version(20);
    // Handlers read the host from "Host" whichever version carried the request.
    if (!s.authority.empty() && m.find(beast_http::field::host) == m.end())
        m.set(beast_http::field::host, s.authority);

    auto request = std::make_shared<Request>(std::move(m), remote_, socket_.get_executor(), 2);
    route_then(*ctx_, *request, [self = shared_from_this(), request, id = s.id](Routed routed) {
        if (routed.websocket) routed.response = *websocket_rejection(*request);
        bool head = request->method() == Method::head;
        auto executor = self->socket_.get_executor();
        asio::post(executor, [self = std::move(self), id, head,
                              response = std::move(routed.response)]() mutable {
            self->submit(id, std::move(response), head);
        });
    });
}

void Http2Connection::submit(std::int32_t id, Response res, bool head) {
    Stream* s = closed_ ? nullptr : find(id);
    if (!s) {  // the client reset the stream or the connection is gone
        if (res.stream) res.stream->abandon();
        return;
    }
    bool bodiless = bodiless_status(res.status);
    if (bodiless) res.body.clear();

    // HTTP/2 wants lower-case names and none of the connection-specific headers.
    std::string status = std::to_string(static_cast<unsigned>(res.status));
    std::string length = std::to_string(res.body.size());
    std::size_t names_size = 0;
    for (const auto& f : res.headers) names_size += f.name_string().size();
    std::string names;
    names.reserve(names_size);  // no reallocation below: the nv entries point into it
    std::vector<nghttp2_nv> nv;
    nv.reserve(2 + std::distance(res.headers.begin(), res.headers.end()));
    auto add = [&nv](std::string_view n, std::string_view v) {
        nv.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(),
                      v.size(), NGHTTP2_NV_FLAG_NONE});
    };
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
    if (!res.stream && !bodiless) add("content-length", length);

    s->body = std::move(res.body);
    s->sent = 0;
    s->stream = std::move(res.stream);
    nghttp2_data_provider provider{};
    provider.source.ptr = s;
    provider.read_callback = read_body;
    bool has_body = !head && !bodiless && (s->stream || !s->body.empty());
    if (s->stream && !has_body) {
        s->stream->abandon();
        s->stream.reset();
    }
    if (s->stream) {
        s->stream->attach([weak = weak_from_this(), executor = socket_.get_executor(), id] {
            asio::post(executor, [weak, id] {
                if (auto self = weak.lock()) self->resume(id);
            });
        });
    }
    nghttp2_submit_response(session_, id, nv.data(), nv.size(), has_body ? &provider : nullptr);
    wake();
}

void Http2Connection::resume(std::int32_t id) {
    if (closed_ || !find(id)) return;
    nghttp2_session_resume_data(session_, id);
    wake();
}

asio::awaitable<void> Http2Connection::reader(std::shared_ptr<Http2Connection> keep) {
    std::array<std::uint8_t, 16384> buf;
    for (;;) {
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf), kNoThrow);
        if (ec || closed_) {
            closed_ = true;  // the peer is gone: nothing more can be delivered
            break;
        }
        if (nghttp2_session_mem_recv(session_, buf.data(), n) < 0) break;  // GOAWAY is queued
        wake();
    }
    read_done_ = true;
    keep->wake();
}

asio::awaitable<void> Http2Connection::writer() {
    while (!closed_) {
        for (;;) {
            const std::uint8_t* data = nullptr;
            ssize_t n = nghttp2_session_mem_send(session_, &data);
            if (n < 0) {
                closed_ = true;
                break;
            }
            if (n == 0) break;
            out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            if (out_.size() >= 64 * 1024) break;
        }
        if (closed_) break;
        if (!out_.empty()) {
            auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(out_), kNoThrow);
            out_.clear();
            if (ec) break;
            continue;
        }
        bool reading = !read_done_ && nghttp2_session_want_read(session_);
        if (!reading && !nghttp2_session_want_write(session_)) break;
        wake_.expires_at(asio::steady_timer::time_point::max());
        co_await wake_.async_wait(kNoThrow);
    }
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

asio::awaitable<void> Http2Connection::run(std::string preface) {
    auto keep = shared_from_this();
    nghttp2_session_server_new(&session_, callbacks(), this);
    std::array<nghttp2_settings_entry, 1> settings{
        {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams}}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
    if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(preface.data()),
                                 preface.size()) >= 0) {
        asio::co_spawn(socket_.get_executor(), reader(keep), asio::detached);
    } else {
        read_done_ = true;
    }
    co_await writer();
}

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<ServerContext> ctx, tcp::socket socket,
                                  std::string preface) {
    auto connection = std::make_shared<Http2Connection>(std::move(ctx), std::move(socket));
    co_await connection->run(std::move(preface));
}

}  // namespace kuv::http::detail
