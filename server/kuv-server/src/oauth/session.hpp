#pragma once
// The browser session that approves OAuth clients: POST "/login" turns a device token into the
// cookie "kuv_session", an HS256 token signed with a key drawn once per process and kept only in
// memory (a restart ends every session). Nothing is stored per session; a session lasts one hour.
// Thread-safe: the key is drawn under a once-guard and only read afterwards.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kuv/api/handler.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::server::oauth {

inline constexpr std::string_view kSessionCookie = "kuv_session";
inline constexpr std::int64_t kSessionSeconds = 3600;

struct SessionClaims {
    platform::Uuid identity_id;
    platform::Uuid device_id;
    std::int64_t exp = 0;
};

// A checked session and the token it came in, to which the consent form is bound.
struct Session {
    SessionClaims claims;
    std::string token;
};

// 32 random bytes, drawn on first use.
const std::array<std::uint8_t, 32>& session_key();

// The session token: {"typ":"JWT","alg":"HS256"} over {"identity_id","device_id","exp"}.
std::expected<std::string, std::string> sign_session(const SessionClaims& claims);
// None for any fault: another algorithm, a bad signature, more than 60 s past "exp", or claims
// that are not two UUIDs and an integer. `now` (Unix seconds) defaults to the clock.
std::optional<SessionClaims> verify_session(std::string_view token,
                                            std::optional<std::int64_t> now = std::nullopt);

// The Set-Cookie value; "; Secure" is added when the server's public URL is https.
std::string session_cookie(std::string_view token, bool secure);

// The session of a request: the first "kuv_session=" piece of the first Cookie header, which
// must be visible ASCII. Unauthorized for every refusal, whatever its reason.
api::ApiResult<Session> session_from_request(const http::Request& request);

// `session_from_request`, and the session's device must still exist under its identity: once
// either is deleted the session is refused as no session is (Unauthorized). Deletion is final
// for a session made before it.
api::ApiResult<Session> live_session(const api::AppState& state, const http::Request& request);

// POST "/login" {"device_token"}: 200 {"ok":true} with the cookie. The device token must verify
// and its device must still exist under its identity; otherwise 401.
api::HandlerResult login(const api::AppState& state, http::Request& request);

}  // namespace kuv::server::oauth
