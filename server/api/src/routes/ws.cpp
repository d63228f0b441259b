// GET "/ws": the change-event stream. A device token in the query admits the connection; each
// event its identity may read (or caused) goes out as one JSON text frame. The socket is also
// read, so pings are answered, a close handshake completes and a gone peer ends the stream.
// Deleting the token's device or identity ends the stream with a close saying so.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>

#include "kuv/api/handler.hpp"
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
                                       std::shared_ptr<LiveStream> live, std::string identity) {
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
            // Decided when it was published: nothing here waits but the send, so a reader falls
            // behind only when its peer does not take what was sent.
            if (!(*env)->delivery->visible_to(identity)) continue;
            // Asked after the envelope was taken: one published after a deletion answered finds
            // the stream ended.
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
    // The stream's slot of its identity goes back now, not once a peer that may never answer
    // completes the close: the identity's other devices may open theirs at once.
    receiver.reset();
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
    // Subscribed before answering, so nothing published from now on is missed; and before the
    // device is looked up, so that a stream beyond the identity's bound costs no read.
    std::string identity = identity_id->to_string();
    std::shared_ptr<EventReceiver> receiver = state->events->subscribe(identity);
    if (!receiver)
        return error_response(ApiError::rate_limited(
            "too many open event streams of this identity, close one first"));
    auto live = open_live_stream(*state, *identity_id, *device_id);
    // A database failure is no refusal of the token (503 when it was busy).
    if (!live) return failure_answer(req, std::move(live.error()));
    if (!*live) return unauthorized_empty();
    // The session is run once; it hands its receiver on, so that the socket holds the only one.
    return http::WsUpgrade::accept(
        [receiver, live = *live, identity](http::WebSocket& ws) mutable -> asio::awaitable<void> {
            co_await run_event_socket(ws, std::move(receiver), live, identity);
        });
}

}  // namespace kuv::api
