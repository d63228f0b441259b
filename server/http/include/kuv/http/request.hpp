#pragma once
// One HTTP request as a handler sees it, the same for HTTP/1.1 and HTTP/2: method, target (path and
// raw query), headers with case-insensitive lookup, the whole body, the peer's address and the
// client's (forwarded.hpp), and the path values the router matched. A request belongs to the one
// handler call that receives it; it is not shared between threads while the handler runs.
#include <any>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "kuv/platform/limits.hpp"

namespace kuv::http {

namespace beast_http = boost::beast::http;
using Method = beast_http::verb;
using Status = beast_http::status;
using Headers = beast_http::fields;  // a case-insensitive multimap, in arrival order

// Every request body is limited to this many bytes; a longer one is answered 413 before routing.
inline constexpr std::size_t kBodyLimit = platform::kDefaultLimits.body_limit;

class Router;
class TrustedProxies;

class Request {
  public:
    using Message = beast_http::request<beast_http::string_body>;
    static constexpr std::size_t kMaxParams = 8;

    Request() = default;
    // `http_major` is 1 or 2; `executor` is the connection's, on which the connection's own work
    // runs. With `trusted`, the client is the one these proxies forwarded the request for.
    Request(Message message, boost::asio::ip::tcp::endpoint remote,
            boost::asio::any_io_executor executor, int http_major = 1,
            const TrustedProxies* trusted = nullptr);

    Method method() const { return message_.method(); }
    std::string_view method_name() const { return message_.method_string(); }
    std::string_view target() const { return message_.target(); }
    std::string_view path() const { return target().substr(0, path_size_); }
    // What follows the first "?" of the target, undecoded; empty when there is none.
    std::string_view query() const;

    // The first value of the named header, or none.
    std::optional<std::string_view> header(std::string_view name) const;
    const Headers& headers() const { return message_; }

    const std::string& body() const { return message_.body(); }
    std::string& body() { return message_.body(); }

    // The connection's peer: a reverse proxy, when there is one.
    const boost::asio::ip::tcp::endpoint& remote() const { return remote_; }
    // The address the request is from: the peer's, or the one a trusted proxy forwarded it for
    // (forwarded.hpp). What every per-address limit and key counts.
    const boost::asio::ip::address& client() const { return client_; }
    int http_major() const { return http_major_; }
    // The connection's executor: spawn coroutines that feed a streamed body or a WebSocket here.
    const boost::asio::any_io_executor& executor() const { return executor_; }

    // The raw (still percent-encoded) value of a ":name" or "*name" segment of the matched route;
    // none when the route has no such parameter.
    std::optional<std::string_view> param(std::string_view name) const;
    // For a mount or a "*name" route: the part of the path below the route's prefix, starting with
    // "/" ("/mcp" itself gives "/", "/mcp/x" gives "/x"). Empty on other routes.
    std::string_view tail() const;

    const Message& message() const { return message_; }
    Message& message() { return message_; }

    // What the application worked out once about this request, kept for its later steps (the
    // bearer token's verdict, reached for the pool's key and read again by the handler); empty on
    // a new request, and never read by this layer. A note, not part of the request: it may be set
    // through a const request.
    std::any& memo() const { return memo_; }

    // When its handler first answered run_again_when(), if it has.
    std::optional<std::chrono::steady_clock::time_point> waiting_since() const {
        return waiting_since_;
    }
    void set_waiting_since(std::chrono::steady_clock::time_point t) { waiting_since_ = t; }

  private:
    friend class Router;
    // Values are kept as offsets into the target, so that moving the message keeps them right.
    struct Slice {
        std::uint32_t begin = 0;
        std::uint32_t size = 0;
    };
    struct Param {
        std::string_view name;  // owned by the router, which outlives every request
        Slice value;
    };
    std::string_view slice(Slice s) const { return target().substr(s.begin, s.size); }

    Message message_;
    std::size_t path_size_ = 0;
    boost::asio::ip::tcp::endpoint remote_;
    boost::asio::ip::address client_;
    boost::asio::any_io_executor executor_;
    int http_major_ = 1;
    std::array<Param, kMaxParams> params_{};
    std::uint8_t param_count_ = 0;
    bool has_tail_ = false;
    Slice tail_;  // an empty slice with has_tail_ stands for "/"
    mutable std::any memo_;
    std::optional<std::chrono::steady_clock::time_point> waiting_since_;
};

}  // namespace kuv::http
