#include "kuv/http/server.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <span>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "connection.hpp"
#include "deadline.hpp"
#include "kuv/platform/heap.hpp"
#include "log.hpp"

namespace kuv::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using detail::kNoThrow;

namespace detail {

Routed route_guarded(const Router::Dispatch& dispatch, Request& request) noexcept {
    try {
        return dispatch.run(request);
    } catch (const std::exception& e) {
        logger()->error("handler failed on {} {}: {}", request.method_name(), request.path(),
                        e.what());
    } catch (...) {
        logger()->error("handler failed on {} {}", request.method_name(), request.path());
    }
    return {text_response(Status::internal_server_error, "Internal Server Error"), {}};
}

bool post_blocking(ServerContext& ctx, std::move_only_function<void()> task) {
    return post_blocking(ctx, {}, std::move(task));
}

bool post_blocking(ServerContext& ctx, std::string_view key, std::move_only_function<void()> task) {
    if (!ctx.pool_tasks.enter()) return false;  // stopping: the connection is being dropped
    try {
        ctx.blocking->post(key, [&ctx, task = std::move(task)]() mutable {
            if (!ctx.pool_tasks.stopping()) task();
            task = nullptr;  // it may hold the connection's executor, which the stop ends
            ctx.pool_tasks.leave();
        });
        return true;
    } catch (const std::exception& e) {
        // Only when no pool thread exists and none can be started.
        logger()->error("blocking pool refused a task: {}", e.what());
        ctx.pool_tasks.leave();
        return false;
    }
}

namespace {

// One request's handler on the pool, posted again for the same caller each time it asks to run
// again (run_again_when) and its wait is over.
struct PoolRun : std::enable_shared_from_this<PoolRun> {
    PoolRun(ServerContext& c, Router::Dispatch d, Request& r,
            std::move_only_function<void(Routed)> done,
            std::shared_ptr<const std::atomic<bool>> gone)
        : ctx(c), dispatch(d), request(r), held(std::move(done)), dropped(std::move(gone)) {}

    void post() {
        bool posted = post_blocking(ctx, key, [self = shared_from_this()] { self->run(); });
        if (posted || ctx.pool_tasks.stopping()) return;
        finish({text_response(Status::service_unavailable, "Service Unavailable"), {}});
    }

    void run() {
        if (dropped && dropped->load()) return finish({});
        Routed r = route_guarded(dispatch, request);
        if (!r.response.again) return finish(std::move(r));
        if (!request.waiting_since()) request.set_waiting_since(std::chrono::steady_clock::now());
        auto arrange = std::move(*r.response.again);
        try {
            arrange([self = shared_from_this()] { self->post(); });
        } catch (const std::exception& e) {
            logger()->error("handler could not wait on {} {}: {}", request.method_name(),
                            request.path(), e.what());
            finish({text_response(Status::internal_server_error, "Internal Server Error"), {}});
        }
    }

    void finish(Routed r) {
        auto done = std::exchange(held, nullptr);
        if (done) done(std::move(r));
    }

    ServerContext& ctx;
    Router::Dispatch dispatch;
    Request& request;
    std::move_only_function<void(Routed)> held;
    std::shared_ptr<const std::atomic<bool>> dropped;
    std::string key;
};

}  // namespace

void run_on_pool(ServerContext& ctx, Router::Dispatch dispatch, Request& request,
                 std::move_only_function<void(Routed)> done,
                 std::shared_ptr<const std::atomic<bool>> dropped) {
    // Shared with the task, so that `done` is still here when the pool refuses the task.
    auto run =
        std::make_shared<PoolRun>(ctx, dispatch, request, std::move(done), std::move(dropped));
    if (ctx.pool_key) {
        try {
            run->key = ctx.pool_key(request);
        } catch (const std::exception& e) {
            // Counted with the work of no one caller rather than refused.
            logger()->error("pool key failed on {} {}: {}", request.method_name(), request.path(),
                            e.what());
        }
    }
    run->post();
}

namespace {

// Whichever way the connection ends.
struct CountedConnection {
    CountedConnection(ServerContext& c, std::atomic<std::size_t>& on_thread)
        : ctx(c), thread_count(on_thread) {
        ctx.connections.opened();
    }
    ~CountedConnection() {
        thread_count.fetch_sub(1, std::memory_order_relaxed);
        if (ctx.connections.closed()) post_blocking(ctx, [] { platform::release_free_heap(); });
    }
    ServerContext& ctx;
    std::atomic<std::size_t>& thread_count;
};

}  // namespace

asio::awaitable<void> serve_connection(std::shared_ptr<ServerContext> ctx, tcp::socket socket,
                                       std::atomic<std::size_t>& count) {
    CountedConnection counted(*ctx, count);
    // HTTP/2 with prior knowledge opens with this preface; anything else is HTTP/1.x. Read only
    // until the first byte that differs, so an HTTP/1.1 request is never held back.
    static constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    boost::beast::flat_buffer buffer;
    auto head_deadline = std::chrono::steady_clock::now() + ctx->timeouts.head;
    auto sniffing = std::make_unique<Deadline>(socket);
    sniffing->expires_at(head_deadline);
    for (;;) {
        std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
        std::size_t n = std::min(seen.size(), kPreface.size());
        if (seen.substr(0, n) != kPreface.substr(0, n)) break;
        if (n == kPreface.size()) {
            sniffing.reset();
            co_await serve_http2(ctx, std::move(socket), std::string(seen));
            co_return;
        }
        auto [ec, got] = co_await socket.async_read_some(buffer.prepare(4096), kNoThrow);
        if (ec) co_return;
        buffer.commit(got);
    }
    sniffing.reset();
    co_await serve_http1(ctx, std::move(socket), std::move(buffer), head_deadline);
}

namespace {

// Failures that concern only the one incoming connection.
bool is_connection_error(const boost::system::error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
           ec == asio::error::connection_aborted;
}

// Each connection lives on one I/O thread's io_context, the one serving the fewest connections
// when it is accepted: its reads, writes, timer and the answers of the blocking pool all run
// there, so a request wakes no other thread, and no strand is needed.
asio::awaitable<void> accept_loop(std::shared_ptr<ServerContext> ctx,
                                  std::span<const std::unique_ptr<IoThread>> threads,
                                  tcp::acceptor& acceptor) {
    asio::steady_timer pause(acceptor.get_executor());
    for (;;) {
        IoThread& home = **std::ranges::min_element(threads, {}, [](const auto& t) {
            return t->connections.load(std::memory_order_relaxed);
        });
        auto [ec, socket] = co_await acceptor.async_accept(home.io.get_executor(), kNoThrow);
        if (!acceptor.is_open()) co_return;  // stopped
        if (ec) {
            if (is_connection_error(ec)) continue;
            logger()->error("accept error: {}", ec.message());
            pause.expires_after(std::chrono::seconds(1));
            co_await pause.async_wait(kNoThrow);
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        home.connections.fetch_add(1, std::memory_order_relaxed);
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve_connection(ctx, std::move(socket), home.connections),
                       log_connection_failure);
    }
}

unsigned cores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

}  // namespace detail

Server::Server(std::shared_ptr<const Router> router, ServerOptions options)
    : io_threads_(options.io_threads ? options.io_threads : detail::cores()),
      context_(std::make_shared<detail::ServerContext>()) {
    for (unsigned i = 0; i < io_threads_; ++i) io_.push_back(std::make_unique<detail::IoThread>());
    acceptor_ = std::make_unique<tcp::acceptor>(io_.front()->io);
    context_->router = std::move(router);
    context_->timeouts = options.timeouts;
    context_->answer_backlog = options.answer_backlog;
    context_->pool_handlers = std::max<std::size_t>(1, options.pool_handlers);
    context_->pool_key = std::move(options.pool_key);
    context_->trusted_proxies = std::move(options.trusted_proxies);
    context_->blocking = options.blocking ? std::move(options.blocking)
                                          : std::make_shared<platform::BlockingPool>(
                                                options.blocking_threads ? options.blocking_threads
                                                                         : kMaxBlockingThreads);
}

Server::~Server() {
    stop();
    // The listener's pending accept holds a socket of another thread's io_context: the first
    // io_context goes before the others.
    acceptor_.reset();
    for (auto& t : io_) t.reset();
}

std::expected<tcp::endpoint, boost::system::error_code> Server::listen(
    const tcp::endpoint& address) {
    boost::system::error_code ec;
    tcp::acceptor& acceptor = *acceptor_;
    acceptor.open(address.protocol(), ec);
#ifndef _WIN32
    // On Windows this option would let another socket take the port; elsewhere it only allows a
    // restart while old connections linger in TIME_WAIT.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec) acceptor.bind(address, ec);
    if (!ec) acceptor.listen(tcp::socket::max_listen_connections, ec);
    tcp::endpoint bound;
    if (!ec) bound = acceptor.local_endpoint(ec);
    if (ec) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        return std::unexpected(ec);
    }
    asio::co_spawn(io_.front()->io, detail::accept_loop(context_, io_, acceptor), asio::detached);
    return bound;
}

void Server::start() {
    for (auto& t : io_) threads_.emplace_back([&io = t->io] { io.run(); });
}

void Server::run() {
    for (std::size_t i = 1; i < io_.size(); ++i)
        threads_.emplace_back([&io = io_[i]->io] { io.run(); });
    io_.front()->io.run();
}

void Server::stop() {
    if (stopped_) return;
    stopped_ = true;
    for (auto& t : io_) t->io.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    boost::system::error_code ignored;
    acceptor_->close(ignored);
    // Handlers still on the pool reach into connections, which live on until their io_context
    // is destroyed.
    context_->pool_tasks.stop_and_wait();
}

}  // namespace kuv::http
