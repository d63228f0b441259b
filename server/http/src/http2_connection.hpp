#pragma once
// HTTP/2 with prior knowledge over an nghttp2 server session. Two coroutines share the session on
// the connection's thread: the reader feeds received bytes to nghttp2 (whose callbacks collect each
// stream's request and route it when it is complete), and the writer sends whatever nghttp2 has
// queued, sleeping on a timer while there is nothing to send. A route that never blocks is
// answered in place; others run on the blocking pool and come back by a post to that thread, so
// the session is only ever touched there. An answer that finds the writer asleep is written at
// once without waking it, as far as the socket takes it; the writer is woken only for the rest.
//
// The connection holds the socket, the session and its streams, and ties together the four parts
// that keep their own state: Requests (collecting requests and their bodies), Admission (which
// handlers start, and the peer's wasted streams), Answers (sending answers under the backlog) and
// Deadlines (when the connection gives up on its peer). The library's callbacks and what they set
// going are in http2_session.cpp; the socket's side (reader, writer, the end) in
// http2_connection.cpp.
//
// A connection error ends the session with a GOAWAY that names it, the library's or, where the
// library gives up without one, our own; the connection then stops sending and drops what the peer
// still sends for a moment, so that closing does not reset the connection before the peer has
// read the GOAWAY.
#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "connection.hpp"
#include "http2_admission.hpp"
#include "http2_answers.hpp"
#include "http2_deadlines.hpp"
#include "http2_requests.hpp"
#include "http2_stream.hpp"

namespace kuv::http::detail::h2 {

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
  public:
    Http2Connection(std::shared_ptr<ServerContext> ctx, tcp::socket socket);
    ~Http2Connection();

    asio::awaitable<void> run(std::string preface);

  private:
    // The library's side (http2_session.cpp). The callbacks run inside nghttp2's C code, which no
    // exception may cross: each one turns a failure into the library's fatal callback error,
    // which ends the connection.
    static const nghttp2_session_callbacks* callbacks();
    static const nghttp2_option* options();
    static Http2Connection& self(void* user) { return *static_cast<Http2Connection*>(user); }
    static int on_begin_frame(nghttp2_session*, const nghttp2_frame_hd* hd, void* user);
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

    // Answers the request itself: the rest of its body is dropped.
    void refuse(Stream& s, Refusal refusal);
    // Some answers went: held-back requests and pieces may go on.
    void drained();
    // Starts what waits and may go on now; outside the library's calls only. A request's handler
    // runs once the bytes at hand are read through, the backlog has room and, for a handler that
    // may block, the connection's pool share has.
    void admit();
    // False when the handler has to wait for the pool share.
    bool start(Stream& s);
    // The peer wasted a stream; too many end the connection.
    void waste();
    void answer(std::int32_t id, Response response, bool head, std::size_t held,
                bool pooled) noexcept;
    void submit(Stream& s, Response response, bool head);
    // The streamed answer of `id` has more to send.
    void resume(std::int32_t id);

    // The socket's side (http2_connection.cpp).
    void update_deadline();
    // The deadline has passed.
    void timed_out();
    // Ends the connection with a GOAWAY of `code`; the socket is closed if it cannot go out in
    // the linger time.
    void end(std::uint32_t code);
    void log_limit(const Deadlines::Due& d) const;
    void close_now();
    void wake() { wake_.cancel(); }
    // There is something to send: written now when the writer sleeps (and the session is not
    // inside a receive, where sending is not allowed; the reader calls it after the receive).
    void send_soon() {
        if (writer_waiting_ && !in_receive_) send_now();
    }
    void send_now();
    asio::awaitable<void> reader(std::shared_ptr<Http2Connection> keep);
    asio::awaitable<void> writer();
    asio::awaitable<void> linger();

    // How far the connection has come towards its end; it only moves on (`enter`).
    enum class Phase {
        open,       // requests come, handlers start, answers go
        ending,     // a GOAWAY of our own is on its way; the session still sends
        failed,     // the library gave up on the session: our own GOAWAY (final_frames_) goes last
        lingering,  // the session is over; what the peer still sends is read and dropped
        closed,     // the socket is closed, or the peer is gone
    };
    void enter(Phase phase) {
        if (phase > phase_) phase_ = phase;
    }
    // Handlers start and answers are submitted only while open.
    bool serving() const { return phase_ == Phase::open; }
    // The session has frames to send until it is over or failed.
    bool sending() const { return phase_ <= Phase::ending; }

    std::shared_ptr<ServerContext> ctx_;
    tcp::socket socket_;
    tcp::endpoint remote_;
    asio::steady_timer wake_;
    Deadlines deadlines_;
    nghttp2_session* session_ = nullptr;
    Streams streams_;
    Requests requests_;
    Admission admission_;
    Answers answers_;
    Phase phase_ = Phase::open;
    std::string out_;
    // A GOAWAY of our own, sent last.
    std::string final_frames_;
    // What the two coroutines are doing, beside the phase.
    bool admit_posted_ = false;
    bool read_done_ = false;
    bool writer_waiting_ = false;
    bool in_receive_ = false;
};

}  // namespace kuv::http::detail::h2
