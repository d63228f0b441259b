// The baseline for GET "/health": an HTTP/1.1 keep-alive server with nothing but Beast in it.
// One io_context run by one thread per core, one coroutine per connection: read a request, write
// the same bytes kuv-server sends for "/health" (404 for any other target), repeat.
//
// Usage: bench_health_bare <address> <port>   (port 0 picks a free one)
// Prints the bound port on stdout once it accepts connections.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr const char* kHealthBody = R"({"status":"ok","schema_version":13})";

asio::awaitable<void> serve(tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request<http::empty_body> req;
        auto [rec, got] = co_await http::async_read(socket, buffer, req, kNoThrow);
        if (rec) co_return;

        http::response<http::string_body> res;
        res.version(req.version());
        res.keep_alive(req.keep_alive());
        if (req.method() == http::verb::get && req.target() == "/health") {
            res.result(http::status::ok);
            res.set(http::field::content_type, "application/json");
            res.body() = kHealthBody;
        } else {
            res.result(http::status::not_found);
        }
        res.prepare_payload();
        auto [wec, sent] = co_await http::async_write(socket, res, kNoThrow);
        if (wec) co_return;
        if (!res.keep_alive()) {
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
        if (!acceptor.is_open()) co_return;
        if (ec) continue;
        socket.set_option(tcp::no_delay(true), ec);  // as kuv-server does
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve(std::move(socket)), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <address> <port>\n", argv[0]);
        return 2;
    }
    try {
        unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        asio::io_context io(static_cast<int>(threads));
        tcp::endpoint address(asio::ip::make_address(argv[1]),
                              static_cast<unsigned short>(std::stoul(argv[2])));
        tcp::acceptor acceptor(io, address);  // sets SO_REUSEADDR, binds, listens
        asio::co_spawn(io, accept_loop(acceptor), asio::detached);

        asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });

        std::printf("%u\n", acceptor.local_endpoint().port());
        std::fflush(stdout);

        std::vector<std::thread> pool;
        for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
        io.run();
        for (auto& t : pool) t.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_health_bare: %s\n", e.what());
        return 1;
    }
    return 0;
}
