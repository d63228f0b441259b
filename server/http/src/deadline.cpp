#include "deadline.hpp"

#include <cstdint>
#include <utility>

#include <boost/asio/steady_timer.hpp>

namespace kuv::http::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The point moves several times per request (idle, head, never, stall) and is rarely reached,
// while each timer update costs a timer-queue change and the completion of the wait it cancels.
// So the point is only stored, and the timer armed anew only when the point moves before the time
// the pending wait ends; a wait that ends while the point lies later is armed again for it.
// Shared with the pending wait, which may still be queued when the Deadline is gone: it then finds
// no socket and does nothing. Each arming starts a new generation, so an older wait that already
// ended is ignored as well.
struct Deadline::State {
    State(tcp::socket& s, std::function<void()> e)
        : socket(&s), timer(s.get_executor()), on_expiry(std::move(e)) {}
    tcp::socket* socket;
    asio::steady_timer timer;
    clock::time_point point = clock::time_point::max();
    clock::time_point armed = clock::time_point::max();  // max: no wait pending
    std::uint64_t generation = 0;
    std::function<void()> on_expiry;
    std::function<std::optional<clock::time_point>()> recheck;
    bool cancel_only = false;
    bool expired = false;
};

namespace {

void arm(const std::shared_ptr<Deadline::State>& state, Deadline::clock::time_point when) {
    std::uint64_t generation = ++state->generation;
    state->armed = when;
    state->timer.expires_at(when);
    state->timer.async_wait([state, generation](const boost::system::error_code& ec) noexcept {
        if (ec || generation != state->generation || !state->socket) return;
        state->armed = Deadline::clock::time_point::max();
        if (state->point == Deadline::clock::time_point::max()) return;
        if (state->point > Deadline::clock::now()) return arm(state, state->point);
        if (state->recheck) {
            if (auto later = state->recheck(); later && *later > Deadline::clock::now()) {
                state->point = *later;
                return arm(state, *later);
            }
        }
        if (state->on_expiry) {
            state->point = Deadline::clock::time_point::max();
            return state->on_expiry();
        }
        boost::system::error_code ignored;
        if (state->cancel_only) {
            state->expired = true;
            state->point = Deadline::clock::time_point::max();
            state->socket->cancel(ignored);
            return;
        }
        state->socket->shutdown(tcp::socket::shutdown_both, ignored);
        state->socket->close(ignored);
    });
}

}  // namespace

Deadline::Deadline(tcp::socket& socket, std::function<void()> expired)
    : state_(std::make_shared<State>(socket, std::move(expired))) {}

Deadline::~Deadline() {
    state_->socket = nullptr;
    state_->on_expiry = nullptr;
    state_->recheck = nullptr;
    if (state_->armed != clock::time_point::max()) state_->timer.cancel();
}

void Deadline::expires_at(clock::time_point when) {
    state_->point = when;
    if (when < state_->armed) arm(state_, when);
}

void Deadline::expires_never() {
    state_->point = clock::time_point::max();
}

void Deadline::cancel_only(bool on) {
    state_->cancel_only = on;
    state_->expired = false;
}

void Deadline::recheck(std::function<std::optional<clock::time_point>()> f) {
    state_->recheck = std::move(f);
}

bool Deadline::expired() const {
    return state_->expired;
}

}  // namespace kuv::http::detail
