#pragma once
// Closes a connection's socket once a point in time has passed, so that whatever the connection
// awaits on it fails and the connection ends. The connection moves the point from phase to phase
// (head, body, idle, ...) and may move it often: the timer is re-armed only when the point moves
// earlier than the time it is armed for. Lives on the connection's thread and is used only there;
// the socket must outlive it. A connection that must say goodbye first (HTTP/2's GOAWAY) gives a
// hook, which is called in place of the close and must move the point on (or close).
#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

namespace kuv::http::detail {

class Deadline {
  public:
    using clock = std::chrono::steady_clock;

    // Starts with no deadline.
    explicit Deadline(boost::asio::ip::tcp::socket& socket, std::function<void()> expired = {});
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    void expires_at(clock::time_point when);
    void expires_after(clock::duration d) { expires_at(clock::now() + d); }
    void expires_never();

    // Whether a passed point cancels the socket's operations rather than closing it; setting it
    // forgets an earlier expiry.
    void cancel_only(bool on);
    // True when the point passed while `cancel_only` was set.
    bool expired() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace kuv::http::detail
