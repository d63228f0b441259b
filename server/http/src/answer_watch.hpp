#pragma once
// Whether an HTTP/1.1 peer keeps taking the answer written to it, judged by what it has taken
// rather than by the writes that complete: the system wakes a writer only once a good part of the
// send buffer is free, and that buffer grows to megabytes, so a peer that reads slowly but steadily
// may take bytes for much longer than the stall time before a write completes. What the peer has
// taken is what was written less what the system still holds unacknowledged (SIOCOUTQ).
//
// While some of what was written waits for the peer, it must take some of it within each stall
// time, and once `answer_grace` has passed since bytes became ready for it with none waiting
// before, it must have taken them at `answer_rate` on average (the pace HTTP/2 peers keep too).
// Neither is judged while nothing waits for the peer (a streamed answer waiting for its producer
// with all it sent taken). Lives on the connection's thread; the socket must outlive it.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include <boost/asio/ip/tcp.hpp>

#include "kuv/http/server.hpp"

namespace kuv::http::detail {

// Of the `written` bytes written to `socket`, those its peer has acknowledged; all of them when the
// system cannot tell (the limits then fall back to the writes that complete).
std::uint64_t peer_taken(boost::asio::ip::tcp::socket& socket, std::uint64_t written);

// A cut answer is incomplete whatever the peer still takes of it: the close then resets the
// connection rather than leave the system to deliver what it holds (megabytes) at the pace of a
// peer that did not keep it.
void reset_on_close(boost::asio::ip::tcp::socket& socket);

class AnswerWatch {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict {
        taken,       // the peer has taken all that was written
        keeps_up,    // some waits for it, and it keeps taking it
        stalled,     // it took nothing for a stall time
        below_pace,  // it fell below the answer pace
    };

    AnswerWatch(boost::asio::ip::tcp::socket& socket, const ConnectionTimeouts& timeouts)
        : socket_(socket), timeouts_(timeouts) {}

    // A write of the answer is about to begin. When the peer has taken all that was written
    // before, the stall time and the pace start now.
    void writing();
    // The write took `n` bytes: `whole`, all it was given. While every write was taken whole, the
    // system holds no more than its own buffer of the answer, and writes ask it nothing of what the
    // peer took: a short answer costs no look at the socket. From a write it took only a part of,
    // what the peer took is looked at until it has taken all.
    void wrote(std::size_t n, bool whole);
    // Our side shut down its sending: the FIN takes a sequence number of its own, which the system
    // holds (SIOCOUTQ) until the peer acknowledges it.
    void shut_down() { written_ += 1; }
    // Looks at what the peer has taken by now.
    Verdict check();
    // When to look next while some waits for the peer: the stall time from the last progress seen,
    // or the moment it would fall below the pace, whichever comes first.
    Clock::time_point next_check() const;
    // Some of what was written waited for the peer when last looked at.
    bool waiting() const { return waiting_; }

  private:
    // What the peer has taken, never less than seen before: the system's count may include bytes
    // it holds that were not counted as written yet.
    std::uint64_t taken();

    boost::asio::ip::tcp::socket& socket_;
    const ConnectionTimeouts& timeouts_;
    std::uint64_t written_ = 0;
    std::uint64_t taken_ = 0;
    bool waiting_ = false;
    bool watched_ = false;  // a write was taken in part: the peer's progress is looked at
    // The last look that found the peer had taken more than before (or the start), and what it
    // had taken then.
    Clock::time_point progress_at_ = Clock::now();
    std::uint64_t progress_taken_ = 0;
    // Since when the pace runs, and what had been taken then.
    Clock::time_point pace_since_ = Clock::now();
    std::uint64_t pace_from_ = 0;
};

}  // namespace kuv::http::detail
