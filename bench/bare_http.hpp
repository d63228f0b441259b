#pragma once
// The bare HTTP/1.1 server under the route floors: nothing but Beast. One io_context per core,
// each run by its own thread, and one coroutine per connection, on the io_context next in turn:
// read a request, hand it to the floor's handler on the connection's thread, write its answer,
// repeat while the client keeps the connection. A floor supplies the handler and keeps everything
// else out, so what remains between it and kuv-server is the framework.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace kuv::bench::bare {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
// Fills in the answer's status, headers and body; version, keep-alive and length are set after.
using Handler = std::function<void(const Request&, Response&)>;

inline asio::awaitable<void> serve_connection(tcp::socket socket, const Handler& handler) {
    constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    for (;;) {
        Request req;
        auto [rec, got] = co_await http::async_read(socket, buffer, req, no_throw);
        if (rec) co_return;
        Response res;
        res.version(req.version());
        res.keep_alive(req.keep_alive());
        handler(req, res);
        res.prepare_payload();
        auto [wec, sent] = co_await http::async_write(socket, res, no_throw);
        if (wec) co_return;
        if (!res.keep_alive()) {
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

inline asio::awaitable<void> accept_loop(tcp::acceptor& acceptor,
                                         std::vector<std::unique_ptr<asio::io_context>>& ios,
                                         const Handler& handler) {
    constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
    for (std::size_t next = 0;; next = (next + 1) % ios.size()) {
        auto [ec, socket] = co_await acceptor.async_accept(ios[next]->get_executor(), no_throw);
        if (!acceptor.is_open()) co_return;
        if (ec) continue;
        socket.set_option(tcp::no_delay(true), ec);  // as kuv-server does
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve_connection(std::move(socket), handler), asio::detached);
    }
}

// Serves until SIGINT or SIGTERM. Prints the bound port on stdout once it accepts connections
// (port 0 picks a free one). The answer is main's exit status.
inline int run(const char* program, const char* address, const char* port, const Handler& handler) {
    try {
        unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        std::vector<std::unique_ptr<asio::io_context>> ios;
        for (unsigned i = 0; i < threads; ++i) ios.push_back(std::make_unique<asio::io_context>(1));
        asio::io_context& io = *ios.front();
        std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
        for (auto& each : ios) work.push_back(asio::make_work_guard(*each));
        tcp::endpoint endpoint(asio::ip::make_address(address),
                               static_cast<unsigned short>(std::stoul(port)));
        tcp::acceptor acceptor(io, endpoint);  // sets SO_REUSEADDR, binds, listens
        asio::co_spawn(io, accept_loop(acceptor, ios, handler), asio::detached);

        asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&ios](const boost::system::error_code&, int) {
            for (auto& each : ios) each->stop();
        });

        std::printf("%u\n", acceptor.local_endpoint().port());
        std::fflush(stdout);

        std::vector<std::thread> pool;
        for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&each = *ios[i]] { each.run(); });
        io.run();
        for (auto& t : pool) t.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
    return 0;
}

}  // namespace kuv::bench::bare
