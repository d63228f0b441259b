#pragma once
// What every connection shares, and the two protocol loops the listener hands a connection to.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "kuv/http/router.hpp"
#include "kuv/http/server.hpp"

namespace kuv::http::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
inline constexpr std::size_t kHeaderLimit = 64 * 1024;

struct ServerContext {
    std::shared_ptr<const Router> router;
    asio::thread_pool::executor_type workers;
    ConnectionTimeouts timeouts{};
};

// 1xx, 204 and 304 answers never carry a body (nor, for 204 and 1xx, a Content-Length).
inline bool bodiless_status(Status s) {
    return beast_http::to_status_class(s) == beast_http::status_class::informational ||
           s == Status::no_content || s == Status::not_modified;
}

// Runs the router for one request; a handler that throws is logged and answered 500.
Routed route_guarded(const Router& router, Request& request) noexcept;

// Routes `request` on a worker thread and completes on the caller's own executor. The request
// must stay untouched by the caller until then.
template <class Token>
auto async_route(const ServerContext& ctx, Request& request, Token&& token) {
    return asio::async_initiate<Token, void(Routed)>(
        [&ctx, &request](auto handler) {
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            asio::post(ctx.workers, [&ctx, &request, handler = std::move(handler),
                                     work = std::move(work)]() mutable {
                Routed routed = route_guarded(*ctx.router, request);
                auto home = work.get_executor();
                asio::post(home,
                           [handler = std::move(handler), routed = std::move(routed)]() mutable {
                               std::move(handler)(std::move(routed));
                           });
            });
        },
        token);
}

// Tells HTTP/2 from HTTP/1.1 by the first bytes and serves the connection to its end.
asio::awaitable<void> serve_connection(std::shared_ptr<ServerContext> ctx, tcp::socket socket);
// `buffer` holds bytes already read from the socket; the first request's head must be complete by
// `head_deadline`.
asio::awaitable<void> serve_http1(std::shared_ptr<ServerContext> ctx, tcp::socket socket,
                                  boost::beast::flat_buffer buffer,
                                  std::chrono::steady_clock::time_point head_deadline);
// `preface` holds the bytes already read (the connection preface and whatever followed it).
asio::awaitable<void> serve_http2(std::shared_ptr<ServerContext> ctx, tcp::socket socket,
                                  std::string preface);

}  // namespace kuv::http::detail
