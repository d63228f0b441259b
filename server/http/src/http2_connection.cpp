// The socket's side of an HTTP/2 connection: the reader and the writer that share its session, the
// deadline's hook, and the end (a GOAWAY, then the linger).
#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/write.hpp>

#include "answer_watch.hpp"
#include "http2_connection.hpp"
#include "http2_limits.hpp"
#include "log.hpp"

namespace kuv::http::detail::h2 {

namespace {

// The GOAWAY the library leaves out when it gives up on a session with a fatal error.
std::string goaway_frame(std::int32_t last_stream_id, ssize_t fatal) {
    std::uint32_t code = NGHTTP2_INTERNAL_ERROR;
    if (fatal == NGHTTP2_ERR_FLOODED || fatal == NGHTTP2_ERR_TOO_MANY_CONTINUATIONS)
        code = NGHTTP2_ENHANCE_YOUR_CALM;
    else if (fatal == NGHTTP2_ERR_BAD_CLIENT_MAGIC)
        code = NGHTTP2_PROTOCOL_ERROR;
    std::string f(17, '\0');
    f[2] = 8;  // payload length
    f[3] = NGHTTP2_GOAWAY;
    auto put32 = [&f](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(9, static_cast<std::uint32_t>(last_stream_id) & 0x7fffffffu);
    put32(13, code);
    return f;
}

// The I/O thread's buffer for what its connections receive. A connection reads into it without
// waiting and hands what came to its session before it yields or waits, so that none holds a
// buffer of its own while it waits.
std::span<std::uint8_t> receive_buffer() {
    thread_local std::unique_ptr<std::array<std::uint8_t, 16384>> buffer;
    if (!buffer) buffer = std::make_unique<std::array<std::uint8_t, 16384>>();
    return *buffer;
}

}  // namespace

Http2Connection::Http2Connection(std::shared_ptr<ServerContext> ctx, tcp::socket socket)
    : ctx_(std::move(ctx)),
      socket_(std::move(socket)),
      wake_(socket_.get_executor()),
      deadlines_(socket_, ctx_->timeouts, [this] { timed_out(); }),
      answers_(ctx_->answer_backlog) {
    boost::system::error_code ec;
    remote_ = socket_.remote_endpoint(ec);
}

Http2Connection::~Http2Connection() {
    for (auto& [id, s] : streams_.all) {
        if (s->out.stream) s->out.stream->abandon();
    }
    if (session_) nghttp2_session_del(session_);
}

void Http2Connection::send_now() {
    if (!sending() || !out_.empty()) return wake();
    for (;;) {
        const std::uint8_t* data = nullptr;
        ssize_t n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) {
            enter(Phase::closed);
            return wake();
        }
        if (n == 0) break;
        out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        if (out_.size() >= kSendBatch) break;
    }
    if (out_.empty()) return;
    // The socket is non-blocking: this takes what fits in the send buffer and never waits.
    boost::system::error_code ec;
    std::size_t n = socket_.write_some(asio::buffer(out_), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
        enter(Phase::closed);
        return wake();
    }
    out_.erase(0, n);
    deadlines_.wrote(n);
    deadlines_.activity();
    if (n > 0) drained();
    // The writer takes what is left over and whatever the session has beyond it, and it ends
    // the connection once the session is over.
    if (!out_.empty() || nghttp2_session_want_write(session_) ||
        !nghttp2_session_want_read(session_))
        wake();
    update_deadline();
}

void Http2Connection::update_deadline() {
    if (!serving()) return;  // from the end on, the linger's
    deadlines_.update(streams_, requests_);
}

void Http2Connection::timed_out() {
    if (!serving()) return close_now();
    const Clock::time_point now = Clock::now();
    for (auto& [id, s] : streams_.all) {
        if (auto b = deadlines_.body_due(*s, requests_); b && *b <= now)
            requests_.cut(session_, streams_, *s);
    }
    Deadlines::Due d = deadlines_.due(streams_, requests_);
    if (d.connection && *d.connection <= now) {
        log_limit(d);
        if (d.answer) reset_on_close(socket_);
        return end(d.code);
    }
    update_deadline();
    send_soon();
}

// As for HTTP/1.1 (Http1Deadline): a cut answer is a warning, a request too slow information, the
// end of an idle connection routine.
void Http2Connection::log_limit(const Deadlines::Due& d) const {
    std::string_view limit = d.limit;
    auto level = d.answer             ? spdlog::level::warn
                 : limit == "idle_ms" ? spdlog::level::debug
                                      : spdlog::level::info;
    logger()->log(level, "connection ended limit={} protocol=HTTP/2 peer={}:{}", limit,
                  remote_.address().to_string(), remote_.port());
}

void Http2Connection::end(std::uint32_t code) {
    if (!serving()) return;
    enter(Phase::ending);
    nghttp2_session_terminate_session(session_, code);
    // Past this the GOAWAY had no way out (the peer takes nothing): the socket closes.
    deadlines_.linger();
    wake();
}

void Http2Connection::close_now() {
    enter(Phase::closed);
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    wake();
}

asio::awaitable<void> Http2Connection::reader(std::shared_ptr<Http2Connection> keep) {
    try {
        for (;;) {
            std::span<std::uint8_t> buf = receive_buffer();
            boost::system::error_code ec;
            std::size_t n = socket_.read_some(asio::buffer(buf.data(), buf.size()), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                // Drained: the next bytes to come end the wait.
                auto [waited] = co_await socket_.async_wait(tcp::socket::wait_read, kNoThrow);
                if (!waited) continue;
                ec = waited;
            }
            if (ec) {
                // The peer is gone: nothing more can be delivered.
                if (phase_ != Phase::lingering) enter(Phase::closed);
                break;
            }
            if (phase_ == Phase::closed) break;
            if (phase_ != Phase::lingering) {  // else dropped
                in_receive_ = true;
                ssize_t taken = nghttp2_session_mem_recv(session_, buf.data(), n);
                in_receive_ = false;
                if (taken < 0) {
                    // A fatal error: the library sends nothing more, not even a GOAWAY.
                    final_frames_ =
                        goaway_frame(nghttp2_session_get_last_proc_stream_id(session_), taken);
                    enter(Phase::failed);
                    break;
                }
                admit();
                update_deadline();
                send_soon();
            }
            // The thread's other connections go between two reads, as between two reads that
            // complete at once.
            co_await asio::post(socket_.get_executor(), asio::use_awaitable);
        }
    } catch (const std::exception& e) {
        enter(Phase::closed);
        logger()->error("HTTP/2 reader failed: {}", e.what());
    }
    read_done_ = true;
    keep->wake();
}

asio::awaitable<void> Http2Connection::writer() {
    try {
        while (sending()) {
            for (;;) {
                const std::uint8_t* data = nullptr;
                ssize_t n = nghttp2_session_mem_send(session_, &data);
                if (n < 0) {
                    final_frames_ =
                        goaway_frame(nghttp2_session_get_last_proc_stream_id(session_), n);
                    enter(Phase::failed);
                    break;
                }
                if (n == 0) break;
                out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
                if (out_.size() >= kSendBatch) break;
            }
            if (phase_ == Phase::closed) break;
            if (!out_.empty()) {
                // The stall runs from the last bytes the peer took, not from the start of the
                // write: a steady reader that takes a buffer's worth slowly is not stalled.
                boost::system::error_code ec;
                for (std::size_t at = 0; at < out_.size() && !ec;) {
                    deadlines_.writing();
                    update_deadline();
                    auto [e, n] = co_await socket_.async_write_some(
                        asio::buffer(out_.data() + at, out_.size() - at), kNoThrow);
                    ec = e;
                    at += n;
                    deadlines_.wrote(n);
                }
                out_.clear();
                deadlines_.written();
                if (ec) {
                    enter(Phase::closed);
                    break;
                }
                deadlines_.activity();
                drained();
                update_deadline();
                continue;
            }
            if (!sending()) break;
            bool reading = !read_done_ && nghttp2_session_want_read(session_);
            if (!reading && !nghttp2_session_want_write(session_)) break;
            wake_.expires_at(asio::steady_timer::time_point::max());
            writer_waiting_ = true;
            co_await wake_.async_wait(kNoThrow);
            writer_waiting_ = false;
        }
        // The session ended on our side (a GOAWAY went out, or goes now) while the peer may still
        // be sending.
        if (phase_ != Phase::closed) co_await linger();
    } catch (const std::exception& e) {
        logger()->error("HTTP/2 writer failed: {}", e.what());
    }
    // Closing ends the reader too, whichever way the writer got here.
    enter(Phase::closed);
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

// The peer must not lose the GOAWAY to a reset (see drop_input): the reader, while it runs,
// drops what comes.
asio::awaitable<void> Http2Connection::linger() {
    enter(Phase::lingering);
    deadlines_.linger();
    if (!final_frames_.empty()) {
        auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(final_frames_), kNoThrow);
        if (ec) co_return;
    }
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (read_done_) {
        co_await drop_input(socket_);
        co_return;
    }
    while (!read_done_) {
        wake_.expires_at(asio::steady_timer::time_point::max());
        co_await wake_.async_wait(kNoThrow);
    }
}

asio::awaitable<void> Http2Connection::run(std::string preface) {
    auto keep = shared_from_this();
    if (nghttp2_session_server_new2(&session_, callbacks(), this, options()) != 0) co_return;
    std::array<nghttp2_settings_entry, 3> settings{{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kHeaderLimit},
    }};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                          static_cast<std::int32_t>(kConnectionWindow));
    update_deadline();
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
    in_receive_ = true;
    ssize_t taken = nghttp2_session_mem_recv(
        session_, reinterpret_cast<const std::uint8_t*>(preface.data()), preface.size());
    in_receive_ = false;
    if (taken >= 0) {
        admit();
        asio::co_spawn(socket_.get_executor(), reader(keep), log_connection_failure);
    } else {
        final_frames_ = goaway_frame(0, taken);
        enter(Phase::failed);
        read_done_ = true;
    }
    co_await writer();
}

}  // namespace kuv::http::detail::h2

namespace kuv::http::detail {

asio::awaitable<void> serve_http2(std::shared_ptr<ServerContext> ctx, tcp::socket socket,
                                  std::string preface) {
    auto connection = std::make_shared<h2::Http2Connection>(std::move(ctx), std::move(socket));
    co_await connection->run(std::move(preface));
}

}  // namespace kuv::http::detail
