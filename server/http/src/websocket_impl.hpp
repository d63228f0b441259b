#pragma once
// The upgraded connection behind a kuv::http::WebSocket, owned by the HTTP/1.1 connection that
// upgraded it and living until the session coroutine returns.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace kuv::http::detail {

class WebSocketImpl {
  public:
    explicit WebSocketImpl(boost::asio::ip::tcp::socket socket) : ws(std::move(socket)) {}
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws;
};

}  // namespace kuv::http::detail
