#pragma once
// When an HTTP/2 connection gives up on its peer. As for HTTP/1.1, the deadline follows what the
// connection waits for: a header block, a body and its pace, the peer taking an answer (also when
// it keeps a window shut) at its pace, or the next request. A body below its pace costs only its
// own stream (a reset); every other deadline ends the connection with a GOAWAY. What the peer
// takes of answers is judged by what it acknowledged (peer_taken), not by the writes that
// complete: behind a slow reader the system wakes a writer only once a good part of its send
// buffer (megabytes) is free, long after the stall time although the reader keeps taking bytes.
//
// Lives on the connection's thread; it reads the streams and the upload slot, and the connection
// tells it of every step: the peer's frames, the bytes written, the answers taken.
#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "connection.hpp"
#include "deadline.hpp"
#include "http2_requests.hpp"
#include "http2_stream.hpp"

namespace kuv::http::detail::h2 {

class Deadlines {
  public:
    // `expired` is called on the connection's thread once the deadline has passed.
    Deadlines(tcp::socket& socket, const ConnectionTimeouts& timeouts,
              std::function<void()> expired)
        : socket_(socket), timeouts_(timeouts), deadline_(socket, std::move(expired)) {}

    // A header block runs from its HEADERS frame through its CONTINUATION frames.
    void header_block_begins() { header_block_since_ = Clock::now(); }
    void header_block_ends() { header_block_since_.reset(); }
    // The peer sent part of a request.
    void request_progress() { request_progress_ = activity_ = Clock::now(); }
    // Something happened on the connection: it is not idle.
    void activity() { activity_ = Clock::now(); }
    // The output waits for the socket; it has taken all of it.
    void writing() { writing_since_ = Clock::now(); }
    void written() { writing_since_.reset(); }
    // The socket took `n` bytes of the output.
    void wrote(std::size_t n) { written_ += n; }
    // The window let bytes of an answer out.
    void answer_taken() { answer_progress_ = Clock::now(); }

    // The earliest of what the connection waits for, and the GOAWAY code it ends with then; and
    // the earliest pace of a body, which only resets its stream.
    struct Due {
        std::optional<Clock::time_point> connection;
        std::uint32_t code = NGHTTP2_NO_ERROR;
        const char* limit = "";  // the row of the limits table that `connection` stands for
        bool answer = false;     // and whether it holds up an answer (rather than a request)
        std::optional<Clock::time_point> body;  // the earliest pace of a body
    };
    Due due(const Streams& streams, const Requests& requests);
    std::optional<Clock::time_point> body_due(const Stream& s, const Requests& requests) const;
    // Moves the deadline to the earliest of due().
    void update(const Streams& streams, const Requests& requests);
    // The connection ends on our side: past the linger time the socket closes.
    void linger() { deadline_.expires_after(linger_time(timeouts_)); }

  private:
    tcp::socket& socket_;
    const ConnectionTimeouts& timeouts_;
    Deadline deadline_;
    // What the deadline follows.
    std::optional<Clock::time_point> header_block_since_;
    std::optional<Clock::time_point> writing_since_;
    Clock::time_point request_progress_ = Clock::now();
    Clock::time_point activity_ = Clock::now();
    // Since when an answer has waited for the peer without any of it being taken.
    Clock::time_point answer_progress_ = Clock::now();
    bool answer_was_ready_ = false;
    // The bytes written to the socket, the most the peer was seen to have taken of them, and
    // when it was first seen so.
    std::uint64_t written_ = 0;
    std::uint64_t taken_ = 0;
    Clock::time_point taken_since_ = Clock::now();
    // The pace of taking answers: since answers became ready, and what had been taken then.
    Clock::time_point answer_pace_since_ = Clock::now();
    std::uint64_t answer_pace_from_ = 0;
};

}  // namespace kuv::http::detail::h2
