/*
 * Checks whether an HTTP/1.1 request may become a WebSocket and carries whole messages over the
 * connection once it has. The check gives a ready refusal, or nothing when the upgrade may go
 * ahead. The session methods share the stream and the deadline held in `impl_`; receiving sets the
 * deadline and withdraws it again when a message is complete. Stream errors arrive as values, so a
 * session sees `false` or an empty optional instead of an exception.
 */
#include "kuv/http/websocket.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include "connection.hpp"
#include "kuv/platform/limits.hpp"
#include "websocket_impl.hpp"

namespace kuv::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadPiece = platform::kDefaultLimits.ws_read_piece;

// Both headers are comma-separated lists, so `Connection: keep-alive, Upgrade` has to match
// `upgrade`; comparing the whole value would refuse it.
bool has_token(const Request& request, std::string_view header, std::string_view token) {
    auto value = request.header(header);
    if (!value) return false;
    for (auto t : beast_http::token_list{*value}) {
        if (beast::iequals(t, token)) return true;
    }
    return false;
}

Response refuse(std::string text) {
    return text_response(Status::bad_request, std::move(text));
}

}  // namespace

asio::awaitable<bool> WebSocket::send_text(std::string_view text) {
    impl_->ws.text(true);
    auto [ec, n] = co_await impl_->ws.async_write(asio::buffer(text), kNoThrow);
    (void)n;
    co_return !ec;
}

asio::awaitable<std::optional<WsMessage>> WebSocket::receive() {
    beast::flat_buffer buffer;
    auto& ws = impl_->ws;
    // A piece at a time, so that a message begun must keep the body pace until its last frame.
    std::optional<detail::Deadline::clock::time_point> since;
    for (;;) {
        auto [ec, n] = co_await ws.async_read_some(buffer, kReadPiece, kNoThrow);
        (void)n;
        if (ec) co_return std::nullopt;
        if (ws.is_message_done()) break;
        if (!since) since = detail::Deadline::clock::now();
        // `since` stays at the first unfinished piece and the buffer holds everything received so
        // far, so each piece moves the point by what the whole message has earned. With a grace of
        // 2 s and a rate of 1000 bytes a second, 5500 bytes allow 5.5 s from `since`.
        impl_->deadline.expires_at(detail::pace_deadline(impl_->timeouts, *since, buffer.size()));
    }
    impl_->deadline.expires_never();
    co_return WsMessage{ws.got_text(), beast::buffers_to_string(buffer.data())};
}

void WebSocket::read_message_max(std::size_t bytes) {
    impl_->ws.read_message_max(bytes);
}

asio::awaitable<void> WebSocket::close() {
    co_await close(static_cast<std::uint16_t>(beast::websocket::close_code::normal), {});
}

asio::awaitable<void> WebSocket::close(std::uint16_t code, std::string_view reason) {
    beast::websocket::close_reason why(code);
    // A close frame holds at most 125 bytes, two of them the code. The reason has a fixed capacity
    // and throws when overfilled, so a longer text is cut.
    why.reason.assign(reason.data(), std::min(reason.size(), why.reason.max_size()));
    auto [ec] = co_await impl_->ws.async_close(why, kNoThrow);
    (void)ec;
}

asio::any_io_executor WebSocket::executor() const {
    return impl_->ws.get_executor();
}

std::optional<Response> websocket_rejection(const Request& request) {
    if (request.method() != Method::get) {
        Response r =
            text_response(Status::method_not_allowed, "WebSocket upgrade needs a GET request");
        r.headers.set(beast_http::field::allow, "GET");
        return r;
    }
    if (request.http_major() != 1 || request.message().version() != 11) {
        return refuse("WebSocket upgrade needs HTTP/1.1");
    }
    if (!has_token(request, "connection", "upgrade")) {
        return refuse("WebSocket upgrade needs the header `Connection: upgrade`");
    }
    if (!has_token(request, "upgrade", "websocket")) {
        return refuse("WebSocket upgrade needs the header `Upgrade: websocket`");
    }
    // A missing header compares unequal as well and gets the same answer.
    if (request.header("sec-websocket-version") != "13") {
        Response r = refuse("WebSocket upgrade needs the header `Sec-WebSocket-Version: 13`");
        r.headers.set(beast_http::field::sec_websocket_version, "13");
        return r;
    }
    // The key is 16 random bytes in Base64.
    auto key = request.header("sec-websocket-key");
    // Sixteen bytes fill six Base64 groups of four characters, padding included, hence 24.
    if (!key || key->size() != 24)
        return refuse("WebSocket upgrade needs a valid `Sec-WebSocket-Key` header");
    return std::nullopt;
}

}  // namespace kuv::http
