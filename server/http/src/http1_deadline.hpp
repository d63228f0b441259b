#pragma once
// The deadline of an HTTP/1.1 connection, the limit it stands for in each phase, and the watch on
// the peer taking what was written to it (AnswerWatch). While some of an answer waits for the peer,
// its watch goes on through the phases after it: a kept-alive connection starts to idle only once
// its peer has taken the last answer, however long that takes at the peer's pace.
//
// When a limit ends the connection, one log line names the limit and the peer: a cut answer is a
// warning, a request too slow is information, and the end of an idle connection or of a linger is
// routine (debug). Lives on the connection's thread; the socket must outlive it.
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "answer_watch.hpp"
#include "deadline.hpp"
#include "kuv/http/server.hpp"

namespace kuv::http::detail {

class Http1Deadline {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Limit { none, head, body_stall, body_pace, answer, idle, linger };

    Http1Deadline(boost::asio::ip::tcp::socket& socket, const ConnectionTimeouts& timeouts,
                  boost::asio::ip::tcp::endpoint peer);

    // The phase's limit, which ends the connection at `when`.
    void hold(Limit limit, Clock::time_point when);
    void hold_for(Limit limit, Clock::duration d) { hold(limit, Clock::now() + d); }
    // No limit: the handler at work, a producer awaited, a WebSocket session.
    void hold_never();

    // A write of an answer (or of a refusal, or of "100 Continue") is about to begin, or took `n`
    // bytes: the peer must keep taking what was written (AnswerWatch).
    void writing();
    void wrote(std::size_t n, bool whole) { watch_.wrote(n, whole); }
    // The connection shut down its sending side.
    void shut_down() { watch_.shut_down(); }

    // As Deadline's: a passed point cancels the socket's operations rather than closing it.
    void cancel_only(bool on) { deadline_.cancel_only(on); }
    bool expired() const { return deadline_.expired(); }

  private:
    // When the point has passed: the next point, or none when the connection ends (logged).
    std::optional<Clock::time_point> recheck();

    boost::asio::ip::tcp::socket& socket_;
    const ConnectionTimeouts& timeouts_;
    std::string peer_;
    AnswerWatch watch_;
    Limit limit_ = Limit::none;
    Clock::time_point point_ = Clock::time_point::max();
    // Declared last: its pending wait must not outlive what the recheck reads.
    Deadline deadline_;
};

}  // namespace kuv::http::detail
