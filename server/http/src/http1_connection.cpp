// HTTP/1.1: one coroutine per connection that reads a request, routes it on the worker pool,
// writes the answer and repeats while keep-alive holds. Requests on one connection are handled one
// after another, never pipelined into the pool: the next request is read only once the peer has
// taken the whole answer to the last, so a connection holds one answer at a time (and of a file
// answer, one piece). A deadline moves with the phases: the head must be complete in time, a
// body must neither stall nor fall below its pace (a body that does is answered 408), the peer
// must keep taking an answer with no pause longer than the stall time, however long its pieces,
// and a kept-alive connection may idle only so long; a WebSocket session, and a streamed answer
// while it waits for its producer, run without one. A WebSocket message must keep the body pace.
#include <array>
#include <chrono>
#include <exception>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "connection.hpp"
#include "deadline.hpp"
#include "file_body.hpp"
#include "kuv/platform/limits.hpp"
#include "log.hpp"
#include "request_head.hpp"
#include "request_parser.hpp"
#include "stream_state.hpp"
#include "websocket_impl.hpp"

namespace kuv::http::detail {

namespace beast = boost::beast;

namespace {

// Once the client is gone (or the body is done) a producer's writes must fail, even when the
// coroutine is destroyed with the server before it gets there.
struct AbandonOnExit {
    StreamState& state;
    ~AbandonOnExit() { state.abandon(); }
};

bool is_parse_error(const boost::system::error_code& ec) {
    return ec.category() == beast_http::make_error_code(beast_http::error::bad_target).category();
}

// The most one connection holds of a request that the parser needs whole (the head, a chunk's size
// line, the trailers): past it the request is refused as too large.
constexpr std::size_t kReadBufferLimit = 2 * kHeaderLimit;

// The answer to a request that cannot be read whole, or none when the fault is the connection's
// rather than the request's.
std::optional<HeadRefusal> refusal_for(const boost::system::error_code& ec) {
    if (!is_parse_error(ec) || ec == beast_http::error::end_of_stream ||
        ec == beast_http::error::partial_message) {
        return std::nullopt;
    }
    if (ec == beast_http::error::body_limit)
        return HeadRefusal{Status::payload_too_large,
                           "Failed to buffer the request body: length limit exceeded"};
    if (ec == beast_http::error::header_limit || ec == beast_http::error::buffer_overflow)
        return HeadRefusal{Status::request_header_fields_too_large,
                           "Request header fields too large"};
    return HeadRefusal{Status::bad_request, "Bad Request"};
}

constexpr HeadRefusal kBodyTimeout{Status::request_timeout, "Request Timeout"};

// A refused request is answered and the connection closed: the rest of the stream cannot be
// trusted.
asio::awaitable<void> refuse_request(tcp::socket& socket, Deadline& deadline,
                                     const ConnectionTimeouts& timeouts, HeadRefusal refusal) {
    beast_http::response<beast_http::string_body> msg{refusal.status, 11};
    msg.set(beast_http::field::content_type, "text/plain; charset=utf-8");
    msg.keep_alive(false);
    msg.body() = refusal.text;
    msg.prepare_payload();
    deadline.expires_after(timeouts.stall);
    auto [wec, n] = co_await beast_http::async_write(socket, msg, kNoThrow);
    if (wec) co_return;

    // The client must not lose the answer to a reset.
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    deadline.expires_after(linger_time(timeouts));
    co_await drop_input(socket);
}

// The head of an answer, with the connection's own fields set.
template <class Body>
beast_http::response<Body> answer_head(Response& res, unsigned version, bool keep_alive) {
    beast_http::response<Body> msg;
    static_cast<Headers&>(msg) = std::move(res.headers);
    msg.result(res.status);
    msg.version(version);
    msg.keep_alive(keep_alive);
    return msg;
}

// Writes all of `buffers`; the stall time runs from the last write that the peer took any of, so
// a peer that takes a long piece steadily, however slowly, is not cut off for its length.
template <class Buffers>
asio::awaitable<bool> write_all(tcp::socket& socket, Deadline& deadline,
                                const ConnectionTimeouts& timeouts, const Buffers& buffers) {
    beast::buffers_suffix<Buffers> rest(buffers);
    while (beast::buffer_bytes(rest) > 0) {
        deadline.expires_after(timeouts.stall);
        auto [ec, n] = co_await socket.async_write_some(rest, kNoThrow);
        if (ec) co_return false;
        rest.consume(n);
    }
    co_return true;
}

// A body held in memory (owned or shared), sent from where it lies. The peer must take some of
// it within each stall time.
asio::awaitable<bool> write_whole(tcp::socket& socket, Deadline& deadline,
                                  const ConnectionTimeouts& timeouts, Response& res, bool head,
                                  unsigned version, bool keep_alive) {
    using Body = beast_http::span_body<const char>;
    auto msg = answer_head<Body>(res, version, keep_alive);
    if (bodiless_status(res.status)) {
        msg.erase(beast_http::field::content_length);
        msg.erase(beast_http::field::transfer_encoding);
    } else {
        std::string_view bytes = res.whole_body();
        msg.body() = Body::value_type(bytes.data(), bytes.size());
        msg.prepare_payload();
    }
    beast_http::response_serializer<Body> sr{msg};
    if (head) sr.split(true);
    while (head ? !sr.is_header_done() : !sr.is_done()) {
        deadline.expires_after(timeouts.stall);
        auto [ec, n] = co_await beast_http::async_write_some(socket, sr, kNoThrow);
        if (ec) co_return false;
    }
    co_return true;
}

// A body that comes in pieces: a stream of its producer's (sent chunked; HTTP/1.0: raw until
// close), or a file of known length (sent raw after its Content-Length). The peer must keep
// taking each piece, pausing no longer than the stall time; waiting for the producer has no limit.
// A file body that ends short ends the connection, so that the peer never takes it for the whole.
asio::awaitable<bool> write_pieces(ServerContext& ctx, tcp::socket& socket, Deadline& deadline,
                                   Response& res, bool head, unsigned version, bool& keep_alive) {
    const ConnectionTimeouts& timeouts = ctx.timeouts;
    std::optional<std::uint64_t> length;
    if (res.file) length = res.file->size();
    bool chunked = !length && version >= 11;
    if (!length && !chunked) keep_alive = false;

    auto msg = answer_head<beast_http::string_body>(res, version, keep_alive);
    msg.erase(beast_http::field::content_length);
    if (length) {
        msg.content_length(*length);
    } else {
        msg.chunked(chunked);
    }
    // A body complete before the head is sent (a reply of one event) goes out with it in one
    // write, as the same bytes: the head, one chunk, the last chunk.
    if (chunked && !head && res.stream && res.stream->closed()) {
        StreamState::Chunk first = res.stream->take();
        if (first.broken) co_return false;
        msg.body() = std::move(first.data);
        if (!msg.body().empty()) {
            beast_http::response_serializer<beast_http::string_body> one{msg};
            while (!one.is_done()) {
                deadline.expires_after(timeouts.stall);  // progress within each stall time
                auto [ec, n] = co_await beast_http::async_write_some(socket, one, kNoThrow);
                if (ec) co_return false;
            }
            co_return true;
        }
    }
    beast_http::response_serializer<beast_http::string_body> sr{msg};
    deadline.expires_after(timeouts.stall);
    auto [ec, n] = co_await beast_http::async_write_header(socket, sr, kNoThrow);
    if (ec) co_return false;
    if (head) co_return true;

    std::shared_ptr<StreamState> stream =
        res.file ? stream_file(ctx, std::move(res.file)) : std::move(res.stream);
    StreamState& state = *stream;
    AbandonOnExit guard{state};
    // Producers wake this coroutine through a timer on the connection's thread; the timer is shared
    // with the posted wake-ups, which may still be queued when this coroutine has finished.
    auto wake = std::make_shared<asio::steady_timer>(socket.get_executor());
    state.attach([wake, executor = socket.get_executor()] {
        asio::post(executor, [wake] { wake->cancel(); });
    });
    std::uint64_t sent = 0;
    for (;;) {
        StreamState::Chunk chunk = state.take();
        if (chunk.broken) co_return false;  // cut off before the last chunk: never complete
        if (!chunk.data.empty()) {
            if (length && chunk.data.size() > *length - sent) co_return false;
            sent += chunk.data.size();
            bool wrote =
                chunked ? co_await write_all(socket, deadline, timeouts,
                                             beast_http::make_chunk(asio::buffer(chunk.data)))
                        : co_await write_all(socket, deadline, timeouts, asio::buffer(chunk.data));
            if (!wrote) co_return false;
            continue;  // more may have come while writing
        }
        if (chunk.finished) break;
        deadline.expires_never();
        wake->expires_at(asio::steady_timer::time_point::max());
        co_await wake->async_wait(kNoThrow);
    }
    if (length) co_return sent == *length;
    if (!chunked) co_return true;
    deadline.expires_after(timeouts.stall);
    std::tie(ec, n) = co_await asio::async_write(socket, beast_http::make_chunk_last(), kNoThrow);
    co_return !ec;
}

asio::awaitable<void> run_websocket(tcp::socket socket, const ConnectionTimeouts& timeouts,
                                    Request& request, WsSession session) {
    WebSocketImpl impl{std::move(socket), timeouts};
    impl.ws.set_option(beast::websocket::stream_base::timeout{
        std::chrono::milliseconds(platform::kDefaultLimits.ws_handshake_ms),
        beast::websocket::stream_base::none(), false});
    impl.ws.read_message_max(kBodyLimit);
    auto [ec] = co_await impl.ws.async_accept(request.message(), kNoThrow);
    if (ec) co_return;
    WebSocket ws{impl};
    try {
        co_await session(ws);
    } catch (const std::exception& e) {
        logger()->error("websocket session failed on {}: {}", request.path(), e.what());
    }
    // Dropping the stream closes the TCP connection; a close frame is the session's to send.
}

}  // namespace

asio::awaitable<void> serve_http1(std::shared_ptr<ServerContext> ctx, tcp::socket socket,
                                  beast::flat_buffer buffer,
                                  std::chrono::steady_clock::time_point head_deadline) {
    const ConnectionTimeouts& timeouts = ctx->timeouts;
    boost::system::error_code ec;
    tcp::endpoint remote = socket.remote_endpoint(ec);
    buffer.max_size(kReadBufferLimit);
    Deadline deadline(socket);
    for (bool first = true;; first = false) {
        // Between requests: the first byte of the next one (or its arrival with the last) starts
        // the time for its head.
        if (!first) {
            if (buffer.size() == 0) {
                deadline.expires_after(timeouts.idle);
                auto [rec, got] = co_await socket.async_read_some(buffer.prepare(4096), kNoThrow);
                if (rec) co_return;
                buffer.commit(got);
            }
            head_deadline = Deadline::clock::now() + timeouts.head;
        }
        RequestParser parser;

        // The header first: a declared length over the limit, or a head that breaks the framing
        // rules, is refused before any body is sent, and a client waiting on
        // "Expect: 100-continue" is told to go on.
        deadline.expires_at(head_deadline);
        std::tie(ec, std::ignore) =
            co_await beast_http::async_read_header(socket, buffer, parser, kNoThrow);
        std::optional<HeadRefusal> refusal =
            ec ? refusal_for(ec) : settle_head(parser.get_mutable());
        if (ec || refusal) {
            if (refusal) co_await refuse_request(socket, deadline, timeouts, *refusal);
            co_return;
        }
        if (!parser.is_done()) {
            if (beast::iequals(parser.get()[beast_http::field::expect], "100-continue")) {
                beast_http::response<beast_http::empty_body> go_on{Status::continue_, 11};
                deadline.expires_after(timeouts.stall);
                std::tie(ec, std::ignore) =
                    co_await beast_http::async_write(socket, go_on, kNoThrow);
                if (ec) co_return;
            }
            // Piece by piece, so that a pause counts rather than the body's length, and so does
            // its pace. A body that misses either is answered 408 before the connection closes.
            auto body_since = Deadline::clock::now();
            deadline.cancel_only(true);
            while (!parser.is_done()) {
                deadline.expires_at(
                    std::min(Deadline::clock::now() + timeouts.stall,
                             pace_deadline(timeouts, body_since, parser.get().body().size())));
                std::tie(ec, std::ignore) =
                    co_await beast_http::async_read_some(socket, buffer, parser, kNoThrow);
                if (ec) {
                    bool timed_out = deadline.expired();
                    deadline.cancel_only(false);
                    if (timed_out) {
                        co_await refuse_request(socket, deadline, timeouts, kBodyTimeout);
                    } else if (auto r = refusal_for(ec)) {
                        co_await refuse_request(socket, deadline, timeouts, *r);
                    }
                    co_return;
                }
            }
            deadline.cancel_only(false);
        }
        // The handler may take its time: that is not the client's to answer for.
        deadline.expires_never();

        Request request(parser.release(), remote, socket.get_executor(), 1, &ctx->trusted_proxies);
        unsigned version = request.message().version();
        // An HTTP/1.0 request with Transfer-Encoding has framing that a peer before it may have
        // read otherwise: whatever follows it on the connection is not trusted to be a request.
        bool keep_alive =
            request.message().keep_alive() &&
            (version >= 11 || request.message().count(beast_http::field::transfer_encoding) == 0);
        bool head = request.method() == Method::head;

        Routed routed = co_await route_request(*ctx, request);

        if (routed.websocket) {
            if (auto rejection = websocket_rejection(request)) {
                routed.response = std::move(*rejection);
            } else {
                co_await run_websocket(std::move(socket), timeouts, request,
                                       std::move(routed.websocket));
                co_return;
            }
        }

        bool written = false;
        if (routed.response.stream || routed.response.file) {
            written = co_await write_pieces(*ctx, socket, deadline, routed.response, head, version,
                                            keep_alive);
        } else {
            written = co_await write_whole(socket, deadline, timeouts, routed.response, head,
                                           version, keep_alive);
        }
        if (!written) co_return;
        if (!keep_alive) {
            socket.shutdown(tcp::socket::shutdown_send, ec);
            co_return;
        }
    }
}

}  // namespace kuv::http::detail
