// GET "/ws": the change-event stream. A device token in the query admits the connection; each
// event its identity may read (or caused) goes out as one JSON text frame. The socket is also
// read, so pings are answered, a close handshake completes and a gone peer ends the stream.
// Deleting the token's device or identity ends the stream with a close saying so.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>

#include "kuv/api/handler.hpp"
#include "kuv/api/ops/event_visibility.hpp"
#include "kuv/http/await_blocking.hpp"
#include "kuv/platform/limits.hpp"
#include "kuv/platform/uuid_text.hpp"
#include "routes/event_wakeups.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {
namespace asio = boost::asio;

struct WsQuery {
    std::string token;
    static constexpr auto describe() {
        using namespace kuv::json;
        return record("WsQuery", field("token", &WsQuery::token));
    }
};

namespace {

// Permission checks block on the database, so they run on the blocking pool rather than on the
// socket's thread; a check that cannot run skips the event.
asio::awaitable<bool> visible_off_thread(std::shared_ptr<const AppState> state,
                                         std::string identity,
                                         std::shared_ptr<const EventEnvelope> env) {
    if (!state->blocking) co_return ops::event_visible_to(*state, identity, *env);
    // By reference: this frame waits for the check, and the pool thread must not be the one to
    // drop the last hold on the state, whose pool it is.
    auto check = [&app = *state, &identity, &envelope = *env] {
        return ops::event_visible_to(app, identity, envelope);
    };
    std::optional<bool> visible = co_await http::await_blocking(*state->blocking, std::move(check));
    co_return visible.value_or(false);
}

// How the question about one event ends for a connection.
enum class Outcome { Hidden, Visible, Decide };

// Settled however the deciding frame ends (a failed check, the server stopping), so the waiters
// it holds, which hold their connections' coroutines, never outlive it.
struct SettleOnExit {
    EventDelivery& delivery;
    const std::string& identity;
    bool visible = false;
    ~SettleOnExit() { delivery.settle(identity, visible); }
};

// Decided once per identity for each event (see EventDelivery): the first connection of the
// identity checks, the others take its answer, waiting for it when it is not in yet.
asio::awaitable<bool> visible_once_per_identity(std::shared_ptr<const AppState> state,
                                                const std::string& identity,
                                                std::shared_ptr<const EventEnvelope> env) {
    if (auto known = ops::event_visibility_known(identity, *env)) co_return *known;
    EventDelivery* delivery = env->delivery.get();  // every published envelope has one
    if (auto known = delivery->known(identity)) co_return *known;

    // Named before the co_await: g++ 12 destroys the captures of a lambda built inside a co_await
    // expression twice.
    auto initiate = [delivery, &identity](auto handler) {
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        auto resume = [handler = std::move(handler), guard = std::move(guard)](Outcome o) mutable {
            auto home = guard.get_executor();
            asio::post(home,
                       [handler = std::move(handler), o]() mutable { std::move(handler)(o); });
        };
        auto held = std::make_shared<decltype(resume)>(std::move(resume));
        EventDelivery::Waiter waiter = [held](bool v) {
            (*held)(v ? Outcome::Visible : Outcome::Hidden);
        };
        auto asked = delivery->ask(identity, waiter);
        if (asked.decide) return (*held)(Outcome::Decide);
        if (asked.visible) return (*held)(*asked.visible ? Outcome::Visible : Outcome::Hidden);
    };
    Outcome outcome = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(
        std::move(initiate), asio::use_awaitable);
    if (outcome != Outcome::Decide) co_return outcome == Outcome::Visible;
    SettleOnExit settle{*delivery, identity};
    settle.visible = co_await visible_off_thread(state, identity, env);
    co_return settle.visible;
}

http::Response unauthorized_empty() {
    return http::empty_response(http::Status::unauthorized);
}

// The stream is one-way: a client needs to send nothing but control frames (ping, pong, close),
// whose payload is at most 125 bytes and which are no messages. A data message it sends anyway
// is read and dropped; one longer than this ends the connection (close code 1009), so that a
// client holds no more than this of the server's memory in a message it never finishes.
constexpr std::size_t kClientMessageMax = platform::kDefaultLimits.ws_client_message;

// RFC 6455's policy violation: the credentials that opened the stream are gone.
constexpr std::uint16_t kCredentialsGone = 1008;

asio::awaitable<void> run_event_socket(http::WebSocket& ws, std::shared_ptr<EventReceiver> receiver,
                                       std::shared_ptr<LiveStream> live, std::string identity,
                                       std::shared_ptr<const AppState> state) {
    ws.read_message_max(kClientMessageMax);
    auto ex = ws.executor();
    // Publishers mark it from their threads; the walk of this socket's thread ends its wait.
    auto wakeup = std::make_shared<EventWakeup>(ex);
    auto peer_gone = std::make_shared<std::atomic<bool>>(false);
    receiver->set_waker(wakeup->waker());
    live->on_end(wakeup->waker());

    // Reader: answers pings and the close handshake while it waits; ends when the peer does.
    asio::co_spawn(
        ex,
        [&ws, wakeup, peer_gone]() -> asio::awaitable<void> {
            while (co_await ws.receive()) {
            }
            peer_gone->store(true);
            wakeup->wake_now();
        },
        asio::detached);

    for (;;) {
        if (live->ended()) break;
        auto item = receiver->try_recv();
        if (std::holds_alternative<EventReceiver::Lagged>(item)) break;
        if (auto* env = std::get_if<std::shared_ptr<const EventEnvelope>>(&item)) {
            bool visible = co_await visible_once_per_identity(state, identity, *env);
            if (!visible) continue;
            // Asked again after the wait for the check and right before the send: an event
            // published after a deletion answered finds the stream ended.
            if (live->ended()) break;
            if (!co_await ws.send_text((*env)->delivery->text())) break;
            continue;
        }
        if (peer_gone->load()) break;
        if (wakeup->take_mark()) continue;
        co_await wakeup->wait();
        if (peer_gone->load()) break;
    }
    receiver->set_waker({});
    live->on_end({});
    // The reader must be done before the socket goes away: a close handshake ends its read.
    if (!peer_gone->load()) {
        if (live->ended())
            co_await ws.close(kCredentialsGone, live->reason());
        else
            co_await ws.close();
    }
    while (!peer_gone->load()) {
        wakeup->take_mark();
        co_await wakeup->wait();
    }
}

}  // namespace

http::WsUpgrade open_event_socket(const std::shared_ptr<const AppState>& state,
                                  http::Request& req) {
    auto q = read_query<WsQuery>(req);
    if (!q) return std::move(q.error()).into_response();
    if (auto rejection = http::websocket_rejection(req)) return std::move(*rejection);
    auto claims = verify_device_jwt(q->token, state->server_public_key, state->device_tokens.get());
    if (!claims) return unauthorized_empty();
    auto device_id = platform::parse_uuid_text(claims->sub);
    auto identity_id = platform::parse_uuid_text(claims->identity_id);
    if (!device_id || !identity_id) return unauthorized_empty();
    auto live = open_live_stream(*state, *identity_id, *device_id);
    // A database failure is no refusal of the token (503 when it was busy).
    if (!live) return failure_answer(req, std::move(live.error()));
    if (!*live) return unauthorized_empty();
    // Subscribed before answering, so nothing published from now on is missed.
    std::shared_ptr<EventReceiver> receiver = state->events->subscribe();
    std::string identity = identity_id->to_string();
    return http::WsUpgrade::accept(
        [receiver, live = *live, identity, state](http::WebSocket& ws) -> asio::awaitable<void> {
            co_await run_event_socket(ws, receiver, live, identity, state);
        });
}

}  // namespace kuv::api
