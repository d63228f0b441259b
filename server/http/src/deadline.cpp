#include "deadline.hpp"

#include <cstdint>

#include <boost/asio/steady_timer.hpp>

namespace kuv::http::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Shared with the pending wait, which may still be queued when the Deadline is gone: it then finds
// no socket and does nothing. Each re-arm starts a new generation, so a wait of an older one that
// already fired is ignored as well.
struct Deadline::State {
    explicit State(tcp::socket& s) : socket(&s), timer(s.get_executor()) {}
    tcp::socket* socket;
    asio::steady_timer timer;
    std::uint64_t generation = 0;
};

Deadline::Deadline(tcp::socket& socket) : state_(std::make_shared<State>(socket)) {}

Deadline::~Deadline() {
    state_->socket = nullptr;
    expires_never();
}

void Deadline::expires_at(clock::time_point when) {
    std::uint64_t generation = ++state_->generation;
    state_->timer.expires_at(when);
    state_->timer.async_wait(
        [state = state_, generation](const boost::system::error_code& ec) noexcept {
            if (ec || generation != state->generation || !state->socket) return;
            boost::system::error_code ignored;
            state->socket->shutdown(tcp::socket::shutdown_both, ignored);
            state->socket->close(ignored);
        });
}

void Deadline::expires_never() {
    ++state_->generation;
    state_->timer.cancel();
}

}  // namespace kuv::http::detail
