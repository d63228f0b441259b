#pragma once
// WebSocket routes. The route's handler runs first like any handler, on a worker thread, and
// decides: it answers a refusal (any Response, e.g. 401 with an empty body) or accepts with a
// session. An accepted session is a coroutine that owns the upgraded connection until it returns;
// the TCP connection is closed then (without a close frame unless the session sent one).
//
// A WebSocket is used only from coroutines on its executor(). One receive() and one send_text() may
// be in progress at the same time (for instance a reader coroutine beside a writer), so a session
// can push events while it watches for the peer's close. While a receive() is in progress, pings
// are answered and the peer's close is answered with the close handshake. Upgrades are HTTP/1.1
// only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "kuv/http/response.hpp"

namespace kuv::http {

namespace detail {
class WebSocketImpl;
}

struct WsMessage {
    bool text = true;  // false for a binary message
    std::string data;
};

class WebSocket {
  public:
    explicit WebSocket(detail::WebSocketImpl& impl) : impl_(&impl) {}

    // Sends one text frame. False when the peer is gone or the connection broke.
    boost::asio::awaitable<bool> send_text(std::string_view text);
    // The next whole message; none once the peer closed, went away or the connection broke, or
    // when a message is longer than read_message_max or, once begun, comes slower than a request
    // body may (ConnectionTimeouts::body_grace and body_rate): the connection is closed then.
    boost::asio::awaitable<std::optional<WsMessage>> receive();
    // The longest message receive() takes (2 MiB unless set; control frames are not messages).
    void read_message_max(std::size_t bytes);
    // Starts the close handshake with the normal close code and waits for it to end.
    boost::asio::awaitable<void> close();
    // The same with `code` (RFC 6455, section 7.4) and `reason`, of which at most the 123 bytes
    // that fit in a close frame are sent.
    boost::asio::awaitable<void> close(std::uint16_t code, std::string_view reason);
    // The connection's executor (one I/O thread's): spawn the session's helper coroutines here.
    boost::asio::any_io_executor executor() const;

  private:
    detail::WebSocketImpl* impl_;
};

using WsSession = std::function<boost::asio::awaitable<void>(WebSocket&)>;

// What a WebSocket route's handler returns: a refusal, or acceptance with the session to run.
class WsUpgrade {
  public:
    WsUpgrade(Response refusal) : refusal_(std::move(refusal)) {}  // NOLINT: implicit on purpose
    static WsUpgrade accept(WsSession session) {
        WsUpgrade u{Response{}};
        u.session_ = std::move(session);
        return u;
    }

    bool accepted() const { return static_cast<bool>(session_); }
    Response& refusal() { return refusal_; }
    WsSession& session() { return session_; }

  private:
    Response refusal_;
    WsSession session_;
};

using WsHandler = std::function<WsUpgrade(Request&)>;

// The framework's rejection of a request that is not a valid WebSocket upgrade (not GET, not
// HTTP/1.1, or without the "Connection: upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13"
// and "Sec-WebSocket-Key" headers); none when it is one. A handler calls it where its inputs are
// checked; the framework checks again before it upgrades an accepted request.
std::optional<Response> websocket_rejection(const Request& request);

}  // namespace kuv::http
