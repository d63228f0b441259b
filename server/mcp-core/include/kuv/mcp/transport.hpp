#pragma once
// The streamable HTTP endpoint at "/mcp": access-token check, stateful sessions bound to the
// identity that opened them, POST answered as a server-sent-event stream, GET for the server's
// own stream, DELETE to end a session.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kuv/api/state.hpp"
#include "kuv/http/body_stream.hpp"
#include "kuv/http/router.hpp"
#include "kuv/mcp/caller_context.hpp"
#include "kuv/mcp/ops.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::mcp {

struct TransportLimits {
    std::chrono::seconds keep_alive{platform::kDefaultLimits.mcp_keep_alive_s};
    unsigned retry_ms = static_cast<unsigned>(platform::kDefaultLimits.mcp_retry_ms);
    std::chrono::seconds idle{platform::kDefaultLimits.mcp_idle_s};
    // Requests of one session in progress at once.
    std::size_t queue = platform::kDefaultLimits.mcp_queue;
    // Open sessions of the whole server, and of one identity.
    std::size_t max_sessions = platform::kDefaultLimits.mcp_sessions;
    std::size_t max_sessions_per_identity = platform::kDefaultLimits.mcp_sessions_per_identity;

    bool operator==(const TransportLimits&) const = default;
};

// The caller of one HTTP request, or none (answered 401). Device tokens are never accepted. A
// database failure while checking the token's device is an error (503 when it was busy).
api::ApiResult<std::optional<CallerContext>> require_access_token(const api::AppState& state,
                                                                  const http::Request& request);

// Open sessions. Ended lazily: an idle session is dropped when it is next looked up or when a
// new one is made, so no job of its own runs.
class SessionStore {
  public:
    using Clock = std::chrono::steady_clock;
    explicit SessionStore(TransportLimits limits = {}) : limits_(limits) {}

    // A new session for `identity` that negotiated `revision` (one of kProtocolRevisions), or
    // none when the store holds no session at all. An identity that already holds its bound of
    // live sessions loses its least recently used one; in a full store the identity that holds
    // the most sessions (itself included) loses its least recently used one. So sessions share
    // out evenly however many identities flood the store: one that holds fewer than its fair
    // share is never refused, and a token is never refused for its own old sessions.
    std::optional<std::string> open(const platform::Uuid& identity, Clock::time_point now,
                                    std::string_view revision = {});
    // True when `id` names a live session of `identity` (another identity's session is treated
    // as unknown); marks it used.
    bool touch(const std::string& id, const platform::Uuid& identity, Clock::time_point now);
    // The protocol revision the session negotiated; empty when it is gone.
    std::string_view revision(const std::string& id);
    // Ends the session and its server stream; false when it is unknown or another identity's.
    bool close(const std::string& id, const platform::Uuid& identity);
    // Counts `count` requests in progress; false when they do not fit in the session's queue
    // or it is gone.
    bool begin_request(const std::string& id, std::size_t count = 1);
    void end_request(const std::string& id, std::size_t count = 1);
    // Attaches the session's one server stream; false when it already has a live one.
    bool attach_stream(const std::string& id, http::BodyWriter writer);
    // False once the session has ended (the stream's keep-alive then stops).
    bool alive(const std::string& id, Clock::time_point now);
    std::size_t size();

  private:
    struct Session {
        platform::Uuid identity;
        Clock::time_point last_used;
        std::size_t in_progress = 0;
        http::BodyWriter stream;
        std::string_view revision;
    };
    bool expired(const Session& s, Clock::time_point now) const {
        return now - s.last_used >= limits_.idle;
    }
    // The live session with `id`, or end(); a lapsed one is closed and dropped on the way.
    std::unordered_map<std::string, Session>::iterator find_live(const std::string& id,
                                                                 Clock::time_point now);
    void sweep(Clock::time_point now);
    // Ends the least recently used session of `identity` when it holds its bound.
    void make_room_for(const platform::Uuid& identity);
    // Ends the least recently used session of the identity that holds the most sessions (of
    // those tied, the one whose session waited longest); false when the store is empty.
    bool end_one_of_largest_holder();

    TransportLimits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Session> sessions_;
};

// The handler to mount at "/mcp" (every method, every path below it).
http::Handler build_mcp_service(std::shared_ptr<const McpOps> ops,
                                std::shared_ptr<const api::AppState> state,
                                TransportLimits limits = {});

}  // namespace kuv::mcp
