#pragma once
// The upgraded connection behind a kuv::http::WebSocket, owned by the HTTP/1.1 connection that
// upgraded it and living until the session coroutine returns.
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "deadline.hpp"
#include "kuv/http/server.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kuv::http::detail {

// Takes the "Server" line out of a serialised HTTP head; nothing else changes.
inline void drop_server_line(std::string& head) {
    constexpr std::string_view kLine = "\r\nServer:";
    auto head_end = head.find("\r\n\r\n");
    auto at = head.find(kLine);
    if (at == std::string::npos || at >= head_end) return;
    auto line_end = head.find("\r\n", at + 2);
    if (line_end != std::string::npos) head.erase(at, line_end - at);
}

// A TCP socket that leaves the "Server" line out of the first thing written on it, the
// handshake answer: the WebSocket library names itself there and no option takes it out, while
// no other answer of the server carries that header.
class HandshakeSocket {
  public:
    using socket_type = boost::asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;
    using next_layer_type = socket_type;

    explicit HandshakeSocket(socket_type socket) : socket_(std::move(socket)) {}

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    socket_type& next_layer() noexcept { return socket_; }
    const socket_type& next_layer() const noexcept { return socket_; }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return socket_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            WriteOp<ConstBuffers>{*this, buffers}, token, socket_);
    }

  private:
    template <class ConstBuffers>
    struct WriteOp {
        HandshakeSocket& socket;
        ConstBuffers buffers;
        std::shared_ptr<std::string> head{};
        std::size_t given = 0;

        template <class Self>
        void operator()(Self& self) {
            if (socket.head_written_) {
                socket.socket_.async_write_some(buffers, std::move(self));
                return;
            }
            socket.head_written_ = true;
            head = std::make_shared<std::string>(boost::beast::buffers_to_string(buffers));
            given = head->size();
            drop_server_line(*head);
            boost::asio::async_write(socket.socket_, boost::asio::buffer(*head), std::move(self));
        }

        // The whole head went out or nothing counts; the caller is told of its own bytes.
        template <class Self>
        void operator()(Self& self, boost::system::error_code ec, std::size_t n) {
            if (head) n = ec ? 0 : given;
            self.complete(ec, n);
        }
    };

    socket_type socket_;
    bool head_written_ = false;
};

inline void teardown(boost::beast::role_type role, HandshakeSocket& socket,
                     boost::system::error_code& ec) {
    boost::beast::websocket::teardown(role, socket.next_layer(), ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, HandshakeSocket& socket, Handler&& handler) {
    boost::beast::websocket::async_teardown(role, socket.next_layer(),
                                            std::forward<Handler>(handler));
}

// The stream and what bounds a message from the peer: its size (read_message_max) and, once
// its first bytes are in, the body pace of `timeouts` (pace_deadline), checked on `deadline`.
class WebSocketImpl {
  public:
    WebSocketImpl(boost::asio::ip::tcp::socket socket, const ConnectionTimeouts& t)
        : ws(std::move(socket)), deadline(ws.next_layer().next_layer()), timeouts(t) {}
    boost::beast::websocket::stream<HandshakeSocket> ws;
    Deadline deadline;  // after `ws`, whose socket it closes
    ConnectionTimeouts timeouts;
};

}  // namespace kuv::http::detail
