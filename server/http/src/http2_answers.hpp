#pragma once
// Sends each stream's answer: its head, then its body from memory, from a stream (server-sent
// events) or from a file, as far as the peer's windows and the answer backlog let it go.
//
// Answers are bounded: while the answers the peer has not taken hold the answer backlog
// (ServerContext::answer_backlog), a further complete request waits before its handler runs, and a
// file answer reads its next piece only below the backlog (so a connection holds at most the
// backlog and one piece). A file piece is no larger than what the peer's windows let through.
//
// Lives on the connection's thread; read() runs inside the library's sending.
#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <cstdint>
#include <deque>

#include "connection.hpp"
#include "http2_stream.hpp"
#include "kuv/http/response.hpp"

namespace kuv::http::detail::h2 {

class Answers {
  public:
    explicit Answers(std::size_t backlog) : backlog_(backlog) {}

    // Submits the answer's head and, unless `head` or its status leaves it out, its body, which
    // the library takes through `read_body` (a callback that calls read()). A streamed body then
    // still needs its wake-up attached (StreamState::attach): one that resumes its stream's data.
    void submit(nghttp2_session* session, ServerContext& ctx, Stream& s, Response res, bool head,
                nghttp2_data_source_read_callback read_body);
    // The library's read callback for the body of `s`: at most `length` bytes into `buf`.
    // `sending`: bytes of the session's output not yet written to the socket.
    ssize_t read(nghttp2_session* session, const Streams& streams, Stream& s, std::size_t sending,
                 std::uint8_t* buf, std::size_t length, std::uint32_t* flags);

    // Bytes of answers this connection holds that the peer has not taken, and of file pieces
    // being read for them.
    std::size_t backlog_used(const Streams& streams, std::size_t sending) const;
    bool backlog_has_room(const Streams& streams, std::size_t sending) const {
        return backlog_used(streams, sending) < backlog_;
    }
    // File answers wait for the backlog to drain.
    bool starving() const { return !starved_.empty(); }
    // Resumes the file answers that wait, in the order they came to wait, while the backlog has
    // room; each asks for its piece as the session sends.
    void resume_starved(nghttp2_session* session, Streams& streams, std::size_t sending);
    // The stream is gone: its answer is dropped.
    void stream_closed(Stream& s);

  private:
    std::size_t backlog_;
    // File answers whose next piece waits for the backlog, in the order they came to wait.
    std::deque<std::int32_t> starved_;
    std::size_t reading_ = 0;  // bytes of file pieces being read
};

}  // namespace kuv::http::detail::h2
