// The HTTP side of the endpoint: refusals before any session is touched, then POST, GET and
// DELETE as the streamable HTTP transport has them.
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kuv/api/auth.hpp"
#include "kuv/api/handler.hpp"
#include "kuv/api/reads_in_place.hpp"
#include "kuv/api/request_log.hpp"
#include "kuv/api/streamed_answer.hpp"
#include "kuv/http/sse.hpp"
#include "kuv/mcp/server.hpp"
#include "kuv/mcp/transport.hpp"
#include "kuv/platform/json/writer.hpp"
#include "kuv/platform/limits.hpp"
#include "kuv/platform/log.hpp"
#include "rpc_text.hpp"
#include "transport/origin.hpp"
#include "transport/reply_pieces.hpp"
#include "transport/request_answers.hpp"

namespace kuv::mcp {
namespace {

namespace asio = boost::asio;
using http::Status;

// The one revision that has JSON-RPC batches: it required servers to take them, and the next
// dropped them again.
constexpr std::string_view kBatchRevision = "2025-03-26";

http::Response plain(Status status, std::string text) {
    return http::text_response(status, std::move(text));
}

bool visible_ascii(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

// host, host:port or [v6]:port, with a port of at most 65535.
bool valid_host(std::string_view v) {
    if (v.empty()) return false;
    std::string_view port;
    if (v.front() == '[') {
        auto close = v.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        for (char c : v.substr(1, close - 1))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        auto rest = v.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
    } else {
        auto colon = v.rfind(':');
        auto host = v.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = v.substr(colon + 1);
            if (port.empty()) return false;
        }
        if (host.empty()) return false;
        for (char c : host)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' &&
                c != '~' && c != '%')
                return false;
    }
    if (!port.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return false;
    }
    return true;
}

bool accepts(const http::Request& req, std::string_view type) {
    auto accept = req.header("accept");
    return accept && accept->find(type) != std::string_view::npos;
}

std::optional<http::Response> transport_refusal(const http::Request& req) {
    auto host = req.header("host");
    if (!host) return plain(Status::bad_request, "Bad Request: missing Host header");
    if (!visible_ascii(*host))
        return plain(Status::bad_request, "Bad Request: Invalid Host header encoding");
    if (!valid_host(*host)) return plain(Status::bad_request, "Bad Request: Invalid Host header");
    if (auto version = req.header("mcp-protocol-version")) {
        if (!visible_ascii(*version))
            return plain(Status::bad_request,
                         "Bad Request: Invalid MCP-Protocol-Version header encoding");
        bool known = false;
        for (auto r : kProtocolRevisions) known = known || r == *version;
        if (!known)
            return plain(Status::bad_request,
                         "Bad Request: Unsupported MCP-Protocol-Version: " + std::string(*version));
    }
    return std::nullopt;
}

http::Response session_not_found() {
    return plain(Status::not_found, "Not Found: Session not found");
}

// The reply as its one event, the stream then ending. The message is written straight into the
// event's data line, a tool result's text escaped there as it is made, and answered as every long
// answer is (kuv/api/streamed_answer.hpp): whole where it is made whole within its budget (a list
// whose page fails is then that tool error alone), else sent as its reader takes it, a list whose
// page fails then ending what was sent of it as that error. What it keeps is its admission's load.
http::Response sse_reply(const api::AppState& state, const api::AnswerAdmission& admission,
                         ReplyPieces reply) {
    auto shared = std::make_shared<ReplyPieces>(std::move(reply));
    api::AnswerPieces pieces;
    pieces.whole = shared->whole();
    pieces.expected = shared->expected();
    pieces.next = [shared](std::string& out) -> api::ApiResult<bool> { return shared->next(out); };
    pieces.face = api::AnswerFace::mcp;
    pieces.streaming = [shared] { shared->streaming(); };
    pieces.room_wait = [shared] { return shared->room_wait(); };
    pieces.content_type = "text/event-stream";
    pieces.chunked = true;
    // Its pieces never fail: an answer that does is its error.
    auto r = api::pump_answer(state, std::move(pieces), admission.load());
    if (!r) return api::error_response(r.error());
    r->headers.set("cache-control", "no-cache");
    return std::move(*r);
}

class Service {
  public:
    Service(std::shared_ptr<const McpOps> ops, std::shared_ptr<const api::AppState> state,
            TransportLimits limits)
        : server_(std::move(ops)),
          state_(std::move(state)),
          limits_(limits),
          sessions_(std::make_shared<SessionStore>(limits)),
          origins_(state_->public_url) {}

    // A tool call that only reads briefly answers in place, by the rule of short reads
    // (kuv/api/reads_in_place.hpp); anything else runs on the blocking pool.
    http::Response serve(http::Request& req) const {
        return api::reads_in_place_first(
            *state_, req, [this](http::Request& r) { return guarded(r); },
            [this](const http::Request& r) { return short_read(r); });
    }

  private:
    http::Response guarded(http::Request& req) const {
        try {
            return handle(req);
        } catch (const std::exception& e) {
            // Held with the request's other lines: a run in place that fails runs again.
            api::log_request_line(true, std::string("mcp request failed error=") + e.what());
            return http::text_response(http::Status::internal_server_error,
                                       "Internal Server Error");
        }
    }

    // A POST of one tools/call, in an open session, of a tool marked as a short read. The
    // request of such a call is small; a large body is not read twice.
    bool short_read(const http::Request& req) const {
        constexpr std::size_t kShortReadBody = platform::kDefaultLimits.mcp_short_read_body;
        if (req.method() != http::Method::post || !req.header("mcp-session-id") ||
            req.body().size() > kShortReadBody)
            return false;
        auto message = read_rpc_message(req.body());
        return message && message->kind == RpcMessage::Kind::request &&
               server_.is_short_read(message->method, message->params);
    }

    http::Response handle(http::Request& req) const {
        // Only a browser sends an Origin; a page of another site must not reach the endpoint
        // through a name that resolves to this server. Of several, one could be checked while
        // another is believed, so more than one is refused too.
        auto origin = req.header("origin");
        if (origin && (req.headers().count("origin") > 1 || !origins_.allows(*origin)))
            return plain(Status::forbidden, "Forbidden: Origin not allowed");
        auto checked = require_access_token(*state_, req);
        if (!checked) return api::failure_answer(req, std::move(checked.error()));
        const auto& caller = *checked;
        if (!caller) return unauthorized();
        if (auto refusal = transport_refusal(req)) return std::move(*refusal);
        switch (req.method()) {
            case http::Method::post:
                return post(req, *caller);
            case http::Method::get:
                return get(req, *caller);
            case http::Method::delete_:
                return del(req, *caller);
            default: {
                auto r = plain(Status::method_not_allowed, "Method Not Allowed");
                r.headers.set("allow", "GET, POST, DELETE");
                return r;
            }
        }
    }

    // A refused access token, with the challenge that sends a client to discovery.
    http::Response unauthorized() const {
        auto r = api::error_response(api::ApiError::unauthorized());
        r.headers.set("www-authenticate", "Bearer resource_metadata=\"" + state_->public_url +
                                              "/.well-known/oauth-protected-resource\"");
        return r;
    }

    http::Response reply(const api::AnswerAdmission& admission, std::string_view id,
                         RpcAnswer answer) const {
        std::vector<ReplyPieces::Response> one;
        one.push_back({std::string(id), std::move(answer)});
        return sse_reply(*state_, admission, ReplyPieces(limits_.retry_ms, std::move(one), false));
    }

    // The request's caller with the admission of what its reply keeps.
    static CallerContext admitted(const CallerContext& caller, api::AnswerAdmission& admission) {
        CallerContext c = caller;
        c.answers = &admission;
        return c;
    }

    http::Response post(http::Request& req, const CallerContext& caller) const {
        if (!accepts(req, "application/json") || !accepts(req, "text/event-stream"))
            return plain(Status::not_acceptable,
                         "Not Acceptable: Client must accept both application/json and "
                         "text/event-stream");
        auto type = req.header("content-type");
        if (!type || !type->starts_with("application/json"))
            return plain(Status::unsupported_media_type,
                         "Unsupported Media Type: Content-Type must be application/json");
        auto now = SessionStore::Clock::now();
        auto session = req.header("mcp-session-id");
        // An ended session is 404 whatever the body holds, so that the client opens a new one.
        if (session && is_batch(req.body())) {
            std::string id(*session);
            if (!sessions_->touch(id, caller.identity_id, now)) return session_not_found();
            if (sessions_->revision(id) == kBatchRevision) return post_batch(req, id, caller);
        }
        auto message = read_rpc_message(req.body());
        if (!message) return plain(Status::unsupported_media_type, std::move(message.error()));
        using Kind = RpcMessage::Kind;
        const std::string& method = message->method;
        if (!session) {
            if (message->kind != Kind::request || method != "initialize")
                return plain(Status::unprocessable_entity,
                             "Unprocessable Entity: Expected initialize request");
            auto id =
                sessions_->open(caller.identity_id, now, answered_revision_of(message->params));
            if (!id)
                return plain(Status::service_unavailable,
                             "Service Unavailable: too many open sessions");
            api::AnswerAdmission admission(*state_, api_caller(caller));
            auto r = reply(admission, message->id,
                           server_.dispatch_request(method, message->params, caller));
            r.headers.set("mcp-session-id", *id);
            return r;
        }
        std::string id(*session);
        if (!sessions_->touch(id, caller.identity_id, now)) return session_not_found();
        if (message->kind == Kind::notification) {
            server_.handle_notification(method);
            return http::empty_response(Status::accepted);
        }
        if (message->kind == Kind::response) return http::empty_response(Status::accepted);
        if (!sessions_->begin_request(id))
            return plain(Status::too_many_requests,
                         "Too Many Requests: the session has too many requests in progress");
        api::AnswerAdmission admission(*state_, api_caller(caller));
        RpcAnswer answered =
            answer_request(server_, method, message->params, admitted(caller, admission));
        sessions_->end_request(id);
        // A list that does not fit its caller's share now runs again once it may, as a REST
        // list does, holding no thread; once the wait is over its answer is the tool's busy error.
        if (auto wait = list_room_wait(
                *state_, admission, 0,
                req.waiting_since().value_or(std::chrono::steady_clock::now()), req.executor()))
            return http::run_again_when(std::move(*wait));
        return reply(admission, message->id, std::move(answered));
    }

    // A batch, in a live session of the revision that has them: its notifications handled, its
    // requests answered in one event as an array of their responses, in their order; 202 when
    // it holds no request. Each of its messages counts against the session's queue, all at once,
    // until its last request is answered, so a batch holds at most as many messages as the queue
    // does. Its requests are answered one after another as the reply gets to each (BatchAnswers).
    http::Response post_batch(const http::Request& req, const std::string& id,
                              const CallerContext& caller) const {
        auto batch = read_rpc_batch(req.body(), limits_.queue);
        if (!batch)
            return batch.error().too_long
                       ? plain(Status::payload_too_large,
                               "Payload Too Large: " + std::move(batch.error().text))
                       : plain(Status::unsupported_media_type, std::move(batch.error().text));
        const std::size_t messages = batch->size();
        if (!sessions_->begin_request(id, messages))
            return plain(Status::too_many_requests,
                         "Too Many Requests: the session has too many requests in progress");
        using Kind = RpcMessage::Kind;
        std::vector<BatchAnswers::Request> requests;
        for (auto& m : *batch) {
            if (m.kind == Kind::notification) server_.handle_notification(m.method);
            if (m.kind == Kind::request)
                requests.push_back({std::move(m.method), std::move(m.id), std::string(m.params)});
        }
        if (requests.empty()) {
            sessions_->end_request(id, messages);
            return http::empty_response(Status::accepted);
        }
        auto answers = std::make_shared<BatchAnswers>(
            server_, state_, caller, std::move(requests), req.executor(),
            [sessions = sessions_, id, messages] { sessions->end_request(id, messages); });
        ReplyPieces reply(
            limits_.retry_ms, answers->ids(),
            [answers](std::size_t at, bool streamed) { return answers->answer(at, streamed); });
        return sse_reply(*state_, answers->admission(), std::move(reply));
    }

    http::Response get(http::Request& req, const CallerContext& caller) const {
        if (!accepts(req, "text/event-stream"))
            return plain(Status::not_acceptable,
                         "Not Acceptable: Client must accept text/event-stream");
        auto session = req.header("mcp-session-id");
        if (!session) return plain(Status::bad_request, "Bad Request: Session ID is required");
        std::string id(*session);
        if (!sessions_->touch(id, caller.identity_id, SessionStore::Clock::now()))
            return session_not_found();
        // Deleting the token's device or identity ends the stream; its device is checked again
        // once the stream is known to the deletion.
        auto live = api::open_live_stream(*state_, caller.identity_id, caller.device_id);
        if (!live) return api::failure_answer(req, std::move(live.error()));
        if (!*live) return unauthorized();
        auto streamed = http::stream_response(Status::ok, "text/event-stream");
        streamed.response.headers.set("cache-control", "no-cache");
        if (!sessions_->attach_stream(id, streamed.writer))
            return plain(Status::conflict,
                         "Conflict: Only one server stream is allowed per session");
        // No data line, so the client takes the delay without an event to read.
        streamed.writer.write("retry: " + std::to_string(limits_.retry_ms) + "\n\n");
        (*live)->on_end([writer = streamed.writer] { writer.close(); });
        asio::co_spawn(
            req.executor(),
            keep_alive(sessions_, id, streamed.writer, std::move(*live), limits_.keep_alive),
            asio::detached);
        return std::move(streamed.response);
    }

    http::Response del(http::Request& req, const CallerContext& caller) const {
        auto session = req.header("mcp-session-id");
        if (!session) return plain(Status::bad_request, "Bad Request: Session ID is required");
        if (!sessions_->close(std::string(*session), caller.identity_id))
            return session_not_found();
        return http::empty_response(Status::accepted);
    }

    // Holds the stream's registration among the live streams until the stream ends.
    static asio::awaitable<void> keep_alive(std::shared_ptr<SessionStore> sessions, std::string id,
                                            http::BodyWriter writer,
                                            [[maybe_unused]] std::shared_ptr<api::LiveStream> live,
                                            std::chrono::seconds every) {
        try {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            while (writer.is_open()) {
                timer.expires_after(every);
                boost::system::error_code ec;
                co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                if (ec) break;
                if (!sessions->alive(id, SessionStore::Clock::now())) break;
                if (!writer.write(http::format_sse_comment())) break;
            }
        } catch (const std::exception& e) {
            platform::log_for()->warn("mcp keep-alive stopped error={}", e.what());
        }
        writer.close();
    }

    McpServer server_;
    std::shared_ptr<const api::AppState> state_;
    TransportLimits limits_;
    std::shared_ptr<SessionStore> sessions_;
    OriginCheck origins_;
};

}  // namespace

http::Handler build_mcp_service(std::shared_ptr<const McpOps> ops,
                                std::shared_ptr<const api::AppState> state,
                                TransportLimits limits) {
    auto service = std::make_shared<const Service>(std::move(ops), std::move(state), limits);
    return [service](http::Request& req) { return service->serve(req); };
}

}  // namespace kuv::mcp
