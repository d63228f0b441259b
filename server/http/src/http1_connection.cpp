// HTTP/1.1: one coroutine per connection that reads a request, routes it on the worker pool,
// writes the answer and repeats while keep-alive holds. Requests on one connection are handled one
// after another, never pipelined into the pool: the next request is read only once the peer has
// taken the whole answer to the last, so a connection holds one answer at a time (and of a file
// answer, one piece). A deadline moves with the phases: the head must be complete in time, a
// body must neither stall nor fall below its pace (a body that does is answered 408), the peer
// must keep taking an answer with no pause longer than the stall time and at the answer pace,
// however long its pieces (judged by what it took, see AnswerWatch), and a kept-alive connection
// may idle only so long once its peer has taken the last answer; a WebSocket session, and a
// streamed answer while it waits for its producer, run without one. A WebSocket message must keep
// the body pace.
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
#include "file_body.hpp"
#include "http1_deadline.hpp"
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

using Limit = Http1Deadline::Limit;

// One write of an answer's bytes (`buffers`, or what `sr` serializes next), which the peer must
// keep taking (Http1Deadline::writing).
template <class Buffers>
asio::awaitable<boost::system::error_code> write_some(tcp::socket& socket, Http1Deadline& deadline,
                                                      const Buffers& buffers, std::size_t& n) {
    deadline.writing();
    auto [ec, wrote] = co_await socket.async_write_some(buffers, kNoThrow);
    deadline.wrote(wrote, !ec && wrote == beast::buffer_bytes(buffers));
    n = wrote;
    co_return ec;
}
template <class Body>
asio::awaitable<boost::system::error_code> write_some(tcp::socket& socket, Http1Deadline& deadline,
                                                      beast_http::response_serializer<Body>& sr) {
    // What the serializer offers next, so that a write taken whole is told from one taken in part.
    std::size_t offered = 0;
    boost::system::error_code next_ec;
    sr.next(next_ec, [&](boost::system::error_code&, const auto& buffers) {
        offered = beast::buffer_bytes(buffers);
    });
    deadline.writing();
    auto [ec, wrote] = co_await beast_http::async_write_some(socket, sr, kNoThrow);
    deadline.wrote(wrote, !ec && !next_ec && wrote == offered);
    co_return ec;
}

// Writes all of `buffers`, however long: the peer must keep taking them.
template <class Buffers>
asio::awaitable<bool> write_all(tcp::socket& socket, Http1Deadline& deadline,
                                const Buffers& buffers) {
    beast::buffers_suffix<Buffers> rest(buffers);
    while (beast::buffer_bytes(rest) > 0) {
        std::size_t n = 0;
        boost::system::error_code ec = co_await write_some(socket, deadline, rest, n);
        if (ec) co_return false;
        rest.consume(n);
    }
    co_return true;
}

// Writes what `sr` serializes, up to the end of its head (`head_only`) or of the message.
template <class Body>
asio::awaitable<bool> write_message(tcp::socket& socket, Http1Deadline& deadline,
                                    beast_http::response_serializer<Body>& sr, bool head_only) {
    if (head_only) sr.split(true);
    while (head_only ? !sr.is_header_done() : !sr.is_done()) {
        boost::system::error_code ec = co_await write_some(socket, deadline, sr);
        if (ec) co_return false;
    }
    co_return true;
}

// A refused request is answered and the connection closed: the rest of the stream cannot be
// trusted.
asio::awaitable<void> refuse_request(tcp::socket& socket, Http1Deadline& deadline,
                                     const ConnectionTimeouts& timeouts, HeadRefusal refusal) {
    beast_http::response<beast_http::string_body> msg{refusal.status, 11};
    msg.set(beast_http::field::content_type, "text/plain; charset=utf-8");
    msg.keep_alive(false);
    msg.body() = refusal.text;
    msg.prepare_payload();
    beast_http::response_serializer<beast_http::string_body> sr{msg};
    bool written = co_await write_message(socket, deadline, sr, false);
    if (!written) co_return;

    // The client must not lose the answer to a reset.
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    deadline.shut_down();
    deadline.hold_for(Limit::linger, linger_time(timeouts));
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

// A body held in memory (owned or shared), sent from where it lies.
asio::awaitable<bool> write_whole(tcp::socket& socket, Http1Deadline& deadline, Response& res,
                                  bool head, unsigned version, bool keep_alive) {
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
    co_return co_await write_message(socket, deadline, sr, head);
}

// A body that comes in pieces: a stream of its producer's (sent chunked; HTTP/1.0: raw until
// close), or a file of known length (sent raw after its Content-Length). The peer must keep
// taking each piece; waiting for the producer has no limit.
// A file body that ends short ends the connection, so that the peer never takes it for the whole.
asio::awaitable<bool> write_pieces(ServerContext& ctx, tcp::socket& socket, Http1Deadline& deadline,
                                   Response& res, bool head, unsigned version, bool& keep_alive) {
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
            co_return co_await write_message(socket, deadline, one, false);
        }
    }
    beast_http::response_serializer<beast_http::string_body> sr{msg};
    bool head_written = co_await write_message(socket, deadline, sr, true);
    if (!head_written) co_return false;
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
            bool wrote = chunked
                             ? co_await write_all(socket, deadline,
                                                  beast_http::make_chunk(asio::buffer(chunk.data)))
                             : co_await write_all(socket, deadline, asio::buffer(chunk.data));
            if (!wrote) co_return false;
            continue;  // more may have come while writing
        }
        if (chunk.finished) break;
        deadline.hold_never();
        wake->expires_at(asio::steady_timer::time_point::max());
        co_await wake->async_wait(kNoThrow);
    }
    if (length) co_return sent == *length;
    if (!chunked) co_return true;
    co_return co_await write_all(socket, deadline, beast_http::make_chunk_last());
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
    Http1Deadline deadline(socket, timeouts, remote);
    for (bool first = true;; first = false) {
        // Between requests: the first byte of the next one (or its arrival with the last) starts
        // the time for its head.
        if (!first) {
            if (buffer.size() == 0) {
                deadline.hold_for(Limit::idle, timeouts.idle);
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
        deadline.hold(Limit::head, head_deadline);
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
                beast_http::response_serializer<beast_http::empty_body> sr{go_on};
                bool sent = co_await write_message(socket, deadline, sr, false);
                if (!sent) co_return;
            }
            // Piece by piece, so that a pause counts rather than the body's length, and so does
            // its pace. A body that misses either is answered 408 before the connection closes.
            auto body_since = Deadline::clock::now();
            deadline.cancel_only(true);
            while (!parser.is_done()) {
                auto stall = Deadline::clock::now() + timeouts.stall;
                auto pace = pace_deadline(timeouts, body_since, parser.get().body().size());
                deadline.hold(pace < stall ? Limit::body_pace : Limit::body_stall,
                              std::min(stall, pace));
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
        deadline.hold_never();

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
            written =
                co_await write_whole(socket, deadline, routed.response, head, version, keep_alive);
        }
        if (!written) co_return;
        if (!keep_alive) {
            socket.shutdown(tcp::socket::shutdown_send, ec);
            co_return;
        }
    }
}

}  // namespace kuv::http::detail
