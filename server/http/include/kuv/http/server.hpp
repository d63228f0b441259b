#pragma once
// The listener: one TCP port serving a Router over HTTP/1.1 (keep-alive, WebSocket upgrade) and
// HTTP/2 with prior knowledge (told apart by the connection preface). Each I/O thread runs an
// io_context of its own; each connection is a coroutine on one of them (the one with the fewest
// connections when it is accepted) and stays there, answers of the blocking pool included. Handlers
// that may block run on a blocking pool that grows while its threads are held, so a slow handler
// holds up neither I/O nor the other routes; handlers that never block run in place on the
// connection's thread. Accept failures other than a refused, reset or aborted connection are logged
// at ERROR ("accept error: <error>", through the program's log, target "kuv_server") and accepting
// resumes after one second. A connection that is too slow in any phase is closed (see
// ConnectionTimeouts), and what it holds of answers waiting for its peer is bounded
// (ServerOptions::answer_backlog); there is no connection limit and no drain.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "kuv/http/forwarded.hpp"
#include "kuv/http/router.hpp"
#include "kuv/platform/blocking_pool.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::http {

namespace detail {
struct ServerContext;
struct IoThread;
}  // namespace detail

// How long a connection may spend in each phase before it is closed. WebSocket sessions and
// streamed answers (server-sent events) are long-lived by design: while they wait on their own
// producer nothing runs out, but the peer must still take what they send within the stall time.
struct ConnectionTimeouts {
    // From the start of the connection, or the first byte of a later request, to the end of the
    // request head.
    std::chrono::milliseconds head{platform::kDefaultLimits.head_ms};
    // The longest pause in the arrival of a request body, or in the peer taking an answer (also
    // an HTTP/2 answer held up by a flow-control window that the peer keeps shut); what the peer
    // takes is what it acknowledged, not the writes that complete.
    std::chrono::milliseconds stall{platform::kDefaultLimits.stall_ms};
    // Between requests on a kept-alive connection (HTTP/2: while no request is open).
    std::chrono::milliseconds idle{platform::kDefaultLimits.idle_ms};
    // A request body must also keep pace: once `body_grace` has passed since it began, it must
    // have come at `body_rate` bytes per second on average (0: no such bound). A 2 MiB upload
    // over a 256 kbit/s link brings 32 KiB per second.
    std::chrono::milliseconds body_grace{platform::kDefaultLimits.body_grace_ms};
    std::size_t body_rate = platform::kDefaultLimits.body_rate;
    // The same for the peer taking answers: while a connection holds answers for its peer (ready,
    // or sent and not yet taken), the peer must take them (HTTP/2: all its streams together) at
    // `answer_rate` bytes per second on average once `answer_grace` has passed since they became
    // ready (0: no such bound). A peer that grants a byte of window, or reads a byte, now and then
    // is never stalled, but falls below this.
    std::chrono::milliseconds answer_grace{platform::kDefaultLimits.answer_grace_ms};
    std::size_t answer_rate = platform::kDefaultLimits.answer_rate;

    bool operator==(const ConnectionTimeouts&) const = default;
};

struct ServerOptions {
    unsigned io_threads = 0;  // 0: one per core
    // The most threads of a blocking pool of the server's own; 0: kMaxBlockingThreads.
    std::size_t blocking_threads = 0;
    // A blocking pool shared with other blocking work; when given, `blocking_threads` is unused.
    std::shared_ptr<platform::BlockingPool> blocking = nullptr;
    ConnectionTimeouts timeouts{};
    // What a connection may hold of answers that its peer has not taken yet, in bytes of its own
    // (a body shared with other answers, or compiled into the program, costs none): past it,
    // HTTP/2 starts no further stream's answer until the peer takes some. HTTP/1.1 holds one
    // answer at a time and reads no next request before the peer has taken it.
    std::size_t answer_backlog = platform::kDefaultLimits.answer_backlog;
    // The most handlers of one HTTP/2 connection that run or wait on the blocking pool at once;
    // its further requests wait in the connection, where a reset of their stream drops them
    // unrun. (HTTP/1.1 runs one request at a time.)
    std::size_t pool_handlers = platform::kDefaultLimits.pool_handlers;
    // The caller a request that runs on the blocking pool is for (empty: no one caller), whose
    // key shares the pool out (BlockingPool::post). Called on the connection's thread, so it must
    // not block. None: no request is anyone's.
    std::function<std::string(const Request&)> pool_key = nullptr;
    // The reverse proxies whose forwarded client address a request takes (Request::client);
    // none: every request's client is its peer.
    TrustedProxies trusted_proxies{};
};

inline constexpr std::size_t kMaxBlockingThreads = platform::kDefaultLimits.pool_threads;

// Not copyable; start/stop from one controlling thread.
class Server {
  public:
    explicit Server(std::shared_ptr<const Router> router, ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the listener and starts accepting once the I/O threads run. Gives the bound address
    // (port 0 lets the system pick one), or the system's error (address in use, no permission).
    std::expected<boost::asio::ip::tcp::endpoint, boost::system::error_code> listen(
        const boost::asio::ip::tcp::endpoint& address);
    // Runs the I/O threads in the background and returns.
    void start();
    // Runs the I/O threads, the calling one among them, until stop() is called from elsewhere.
    void run();
    // Stops accepting and serving; open connections are dropped. Waits for the threads.
    void stop();

  private:
    unsigned io_threads_;
    std::vector<std::unique_ptr<detail::IoThread>> io_;         // one io_context per I/O thread
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;  // on the first
    std::shared_ptr<detail::ServerContext> context_;
    std::vector<std::thread> threads_;
    bool stopped_ = false;
};

}  // namespace kuv::http
