#pragma once
// Requests sent each on a connection of its own, whose answers are read later: the tests that
// hold the database's lock send them first and see which answers come before it goes.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "live_server.hpp"

namespace kuv::testing {

struct PendingRequest {
    explicit PendingRequest(boost::asio::io_context& io) : socket(io) {}
    boost::asio::ip::tcp::socket socket;
    boost::beast::flat_buffer buffer;
    boost::beast::http::response<boost::beast::http::string_body> answer;
    bool done = false;
};

// Sends `request`, a whole HTTP/1.1 request, without reading its answer.
inline std::unique_ptr<PendingRequest> send_pending(boost::asio::io_context& io,
                                                    const LiveServer& server,
                                                    const std::string& request) {
    auto p = std::make_unique<PendingRequest>(io);
    p->socket.connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server.port()));
    boost::asio::write(p->socket, boost::asio::buffer(request));
    return p;
}

// Reads every answer, for at most `limit` (ending at once when all are in); `done` says which came.
inline void read_pending(boost::asio::io_context& io,
                         std::vector<std::unique_ptr<PendingRequest>>& pending,
                         std::chrono::seconds limit) {
    for (auto& p : pending) {
        boost::beast::http::async_read(
            p->socket, p->buffer, p->answer,
            [&one = *p](boost::system::error_code ec, std::size_t) { one.done = !ec; });
    }
    io.run_for(limit);
}

}  // namespace kuv::testing
