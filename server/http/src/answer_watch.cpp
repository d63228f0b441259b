#include "answer_watch.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>

#include "connection.hpp"

namespace kuv::http::detail {

std::uint64_t peer_taken(boost::asio::ip::tcp::socket& socket, std::uint64_t written) {
    int held = 0;
    if (::ioctl(socket.native_handle(), SIOCOUTQ, &held) != 0 || held < 0) return written;
    return written - std::min<std::uint64_t>(written, static_cast<std::uint64_t>(held));
}

void reset_on_close(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
}

std::uint64_t AnswerWatch::taken() {
    taken_ = std::max(taken_, peer_taken(socket_, written_));
    return taken_;
}

void AnswerWatch::writing() {
    std::uint64_t now_taken = watched_ ? taken() : taken_;
    if (waiting_ && now_taken < written_) return;
    waiting_ = true;
    progress_at_ = pace_since_ = Clock::now();
    progress_taken_ = pace_from_ = now_taken;
}

void AnswerWatch::wrote(std::size_t n, bool whole) {
    written_ += n;
    if (!whole) watched_ = true;
    // Nothing waits on the peer while the system takes every write whole: it holds no more of
    // the answer than its buffer, as it holds any short answer.
    if (!watched_) waiting_ = false;
}

AnswerWatch::Verdict AnswerWatch::check() {
    const Clock::time_point now = Clock::now();
    std::uint64_t now_taken = taken();
    if (now_taken >= written_) {
        // A write may still wait for the system's room: the stall time starts again.
        waiting_ = false;
        watched_ = false;
        progress_at_ = now;
        progress_taken_ = now_taken;
        return Verdict::taken;
    }
    if (now_taken > progress_taken_) {
        progress_at_ = now;
        progress_taken_ = now_taken;
    } else if (now >= progress_at_ + timeouts_.stall) {
        return Verdict::stalled;
    }
    if (now >= pace_deadline(timeouts_.answer_grace, timeouts_.answer_rate, pace_since_,
                             now_taken - pace_from_))
        return Verdict::below_pace;
    return Verdict::keeps_up;
}

AnswerWatch::Clock::time_point AnswerWatch::next_check() const {
    return std::min(progress_at_ + timeouts_.stall,
                    pace_deadline(timeouts_.answer_grace, timeouts_.answer_rate, pace_since_,
                                  progress_taken_ - pace_from_));
}

}  // namespace kuv::http::detail
