#include "connection_driver.hpp"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "connection.hpp"
#include "kuv/http/body_stream.hpp"
#include "kuv/http/router.hpp"
#include "kuv/http/websocket.hpp"

namespace kuv::fuzz {

namespace asio = boost::asio;
using http::detail::kNoThrow;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;

namespace {

// Small enough that a flood of answers cannot exhaust memory, large enough for every real one.
constexpr std::size_t kReadLimit = 8 * 1024 * 1024;
constexpr auto kBound = std::chrono::seconds(3);

// One route of each kind the connection code treats differently: a plain answer, an echo of the
// body, a bodiless status, a streamed body, a mount, a WebSocket and the fallback.
http::Router fuzz_routes() {
    using namespace kuv::http;
    Router r;
    r.get("/hello", [](Request&) { return text_response(Status::ok, "hello"); });
    r.post("/echo", [](Request& req) {
        Response res = text_response(Status::ok, req.body());
        res.headers.set(beast_http::field::content_type, req.header("content-type").value_or("x"));
        return res;
    });
    r.get("/no-content", [](Request&) { return text_response(Status::no_content, "dropped"); });
    r.get("/stream", [](Request&) {
        auto [res, writer] = stream_response(Status::ok, "text/event-stream");
        writer.write("data: 1\n\n");
        writer.write("data: 2\n\n");
        return std::move(res);  // dropping the writer ends the body
    });
    r.mount("/mcp",
            [](Request& req) { return text_response(Status::ok, std::string(req.tail())); });
    r.websocket("/ws", [](Request& req) -> WsUpgrade {
        if (auto rejection = websocket_rejection(req)) return std::move(*rejection);
        return WsUpgrade::accept([](WebSocket& ws) -> asio::awaitable<void> {
            while (auto message = co_await ws.receive()) {
                if (message->data == "close") {
                    co_await ws.close();
                    co_return;
                }
                if (!co_await ws.send_text(message->data)) co_return;
            }
        });
    });
    r.fallback([](Request&) { return text_response(Status::not_found, "none"); });
    return r;
}

asio::awaitable<void> read_all(local::socket& socket, std::string& received) {
    std::array<char, 16384> buf;
    while (received.size() < kReadLimit) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), kNoThrow);
        if (ec) break;
        received.append(buf.data(), n);
    }
}

asio::awaitable<void> client(local::socket& socket, std::string_view handshake,
                             std::string_view input, std::string& received, bool& read_done) {
    if (!handshake.empty()) {
        auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(handshake), kNoThrow);
        if (wec) co_return;
        auto [rec, rn] = co_await asio::async_read_until(socket, asio::dynamic_buffer(received),
                                                         "\r\n\r\n", kNoThrow);
        if (rec) co_return;
    }
    // The reader runs beside the writer, so a server that answers before it has read everything
    // never waits on a full socket.
    read_done = false;
    asio::co_spawn(socket.get_executor(), read_all(socket, received),
                   [&read_done](std::exception_ptr) { read_done = true; });
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(input), kNoThrow);
    boost::system::error_code ignored;
    socket.shutdown(local::socket::shutdown_send, ignored);
}

}  // namespace

struct ConnectionDriver::State {
    asio::io_context io{1};
    std::shared_ptr<http::detail::ServerContext> context;
    std::atomic<std::size_t> connections{0};  // raised per connection, as the listener does
};

ConnectionDriver::ConnectionDriver() : state_(std::make_unique<State>()) {
    // One blocking thread, as in the server: routes that may block leave the connection's thread.
    state_->context = std::make_shared<http::detail::ServerContext>();
    state_->context->router = std::make_shared<const http::Router>(fuzz_routes());
    state_->context->blocking = std::make_shared<kuv::platform::BlockingPool>(1);
}

ConnectionDriver::~ConnectionDriver() {
    state_->context->pool_tasks.stop_and_wait();
}

std::string ConnectionDriver::exchange(std::string_view handshake, std::string_view input) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        std::perror("socketpair");
        std::abort();
    }
    asio::io_context& io = state_->io;
    // The connection code wants a TCP socket; over the pair it only reads, writes and shuts down.
    tcp::socket server(io);
    server.assign(tcp::v4(), fds[0]);
    local::socket peer(io);
    peer.assign(local(), fds[1]);

    std::string received;
    bool served = false, read_done = true, client_done = false;
    state_->connections.fetch_add(1, std::memory_order_relaxed);
    asio::co_spawn(
        io, http::detail::serve_connection(state_->context, std::move(server), state_->connections),
        [&served](std::exception_ptr e) {
            served = true;
            if (e) {
                std::fputs("an exception left the connection\n", stderr);
                std::abort();
            }
        });
    asio::co_spawn(io, client(peer, handshake, input, received, read_done),
                   [&client_done](std::exception_ptr) { client_done = true; });

    io.restart();
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!(served && client_done && read_done) && std::chrono::steady_clock::now() < deadline)
        io.run_one_until(deadline);
    if (!served || !read_done) {
        // The peer gives up; a connection that outlives it has no way to end.
        boost::system::error_code ignored;
        peer.close(ignored);
        deadline = std::chrono::steady_clock::now() + kBound;
        while (!(served && client_done && read_done) && std::chrono::steady_clock::now() < deadline)
            io.run_one_until(deadline);
        if (!served) {
            std::fputs("the connection was still open after its peer had gone\n", stderr);
            std::abort();
        }
    }
    // Let the last completions (timers cancelled on the way out) run, so nothing is left behind.
    io.restart();
    io.poll();
    return received;
}

ConnectionDriver& connection_driver() {
    static ConnectionDriver driver;
    return driver;
}

}  // namespace kuv::fuzz
