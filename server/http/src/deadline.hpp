#pragma once
// Closes a connection's socket once a point in time has passed, so that whatever the connection
// awaits on it fails and the connection ends. The connection moves the point from phase to phase
// (head, body, idle, ...) and may move it often: the timer is re-armed only when the point moves
// earlier than the time it is armed for. Lives on the connection's thread and is used only there;
// the socket must outlive it. A connection that must say goodbye first (HTTP/2's GOAWAY) gives a
// hook, which is called in place of the close and must move the point on (or close). A connection
// that can only tell once the point has come whether its peer still keeps up (HTTP/1.1, taking an
// answer) gives a recheck, which may move the point on in place of the expiry.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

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

    // Called once the point has passed, before the expiry: a later point it gives replaces the one
    // passed, none lets the expiry happen.
    void recheck(std::function<std::optional<clock::time_point>()> f);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace kuv::http::detail
