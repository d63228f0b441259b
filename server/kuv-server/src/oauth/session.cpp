/*
 * Exchanges a device token for a browser session carried in a signed cookie, and checks that
 * cookie on later requests. login verifies the token and its device, signs the claims as an HS256
 * JWT and sets the cookie. live_session takes the way back: session_from_request finds the cookie,
 * verify_session checks it, and the database is asked whether the device still belongs to the
 * identity. Signing and checking share one random key held only in this process, so a restart ends
 * all sessions.
 */
#include "oauth/session.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "kuv/api/auth.hpp"
#include "kuv/api/device_token.hpp"
#include "kuv/platform/crypto.hpp"
#include "kuv/platform/jwt.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/url.hpp"

namespace kuv::server::oauth {
namespace {

struct LoginRequest {
    std::string device_token;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("LoginRequest", field("device_token", &LoginRequest::device_token));
    }
};

struct LoginResponse {
    bool ok = true;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("LoginResponse", field("ok", &LoginResponse::ok));
    }
};

// Allows the tab and 0x20 to 0x7E. One byte outside that range, even in an unrelated cookie, makes
// session_from_request refuse the whole header.
bool visible_ascii(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t";
    auto b = s.find_first_not_of(kSpace);
    // Blank input returns here, before npos could enter the length sum below. For " a b\t" the
    // first kept index is 1 and the last 3, so 3 - 1 + 1 = 3 characters remain: "a b".
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// Browsers send a Secure cookie only over https, so it is set only when the server is reached so.
bool public_url_is_https(std::string_view public_url) {
    auto url = platform::parse_url(public_url);
    return url && url->scheme == "https";
}

// The view points into the static key and so stays valid after the call returns.
platform::ByteView key_bytes() {
    const auto& k = session_key();
    return platform::ByteView(k.data(), k.size());
}

}  // namespace

const std::array<std::uint8_t, 32>& session_key() {
    // A function-local static is initialised once, concurrent first callers waiting for it.
    static const std::array<std::uint8_t, 32> key = [] {
        std::array<std::uint8_t, 32> k{};
        platform::fill_random(k);
        return k;
    }();
    return key;
}

// The member names must stay the ones verify_session reads, or each new session would be refused
// on its first use. `exp` is in Unix seconds.
std::expected<std::string, std::string> sign_session(const SessionClaims& claims) {
    nlohmann::ordered_json payload;
    payload["identity_id"] = claims.identity_id.to_string();
    payload["device_id"] = claims.device_id.to_string();
    payload["exp"] = claims.exp;
    auto token = platform::jwt_encode_hs256(payload, key_bytes());
    if (!token) return std::unexpected(token.error().message);
    return std::move(*token);
}

std::optional<SessionClaims> verify_session(std::string_view token,
                                            std::optional<std::int64_t> now) {
    platform::JwtValidation rules;
    rules.now = now;
    auto decoded = platform::jwt_decode_hs256(token, key_bytes(), rules);
    if (!decoded) return std::nullopt;
    auto identity = platform::jwt_claim_uuid(decoded->claims, "identity_id");
    auto device = platform::jwt_claim_uuid(decoded->claims, "device_id");
    auto exp = platform::jwt_claim_int64(decoded->claims, "exp");
    // A good signature is not enough: a token lacking one of the three claims, or holding it in a
    // form that cannot be read, counts as no session.
    if (!identity || !device || !exp) return std::nullopt;
    return SessionClaims{*identity, *device, *exp};
}

// Max-Age is the same kSessionSeconds that login adds to `exp`, so cookie and token run out
// together. SameSite=Lax still sends the cookie when another site's link opens the consent page,
// but not with a form posted from there.
std::string session_cookie(std::string_view token, bool secure) {
    std::string cookie =
        std::string(kSessionCookie) + "=" + std::string(token) +
        "; HttpOnly; SameSite=Lax; Path=/; Max-Age=" + std::to_string(kSessionSeconds);
    if (secure) cookie += "; Secure";
    return cookie;
}

// Checks the cookie alone, without the database; live_session adds the device check. The token is
// copied into the Session because `piece` only views the request's header.
api::ApiResult<Session> session_from_request(const http::Request& request) {
    auto header = request.header("cookie");
    if (!header || !visible_ascii(*header)) return std::unexpected(api::ApiError::unauthorized());
    // The "=" is part of the prefix, so a cookie whose name merely starts with the session
    // cookie's name does not match.
    const std::string prefix = std::string(kSessionCookie) + "=";
    std::string_view rest = *header;
    for (;;) {
        auto semi = rest.find(';');
        // Without a further ";" `semi` is npos and substr takes all that is left; the loop ends
        // after that piece.
        std::string_view piece = trim(rest.substr(0, semi));
        // Only the first session piece counts: a second one cannot rescue a bad first.
        if (piece.starts_with(prefix)) {
            std::string_view token = piece.substr(prefix.size());
            auto claims = verify_session(token);
            if (!claims) return std::unexpected(api::ApiError::unauthorized());
            return Session{*claims, std::string(token)};
        }
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    return std::unexpected(api::ApiError::unauthorized());
}

api::ApiResult<Session> live_session(const api::AppState& state, const http::Request& request) {
    auto session = session_from_request(request);
    if (!session) return session;
    auto admitted = state.pool.run([&](storage::Connection& c) {
        return api::device_admits(c, session->claims.device_id, session->claims.identity_id);
    });
    // A failed lookup keeps its own error and is not turned into "unauthorized", so a database
    // fault does not look like a lost session. It must be tested first, since `*admitted` needs a
    // value.
    if (!admitted) return std::unexpected(admitted.error());
    if (!*admitted) return std::unexpected(api::ApiError::unauthorized());
    return session;
}

api::HandlerResult login(const api::AppState& state, http::Request& request) {
    auto body = api::read_json_body<LoginRequest>(request);
    if (!body) return std::unexpected(std::move(body.error()));
    auto device_claims = api::verify_device_jwt(body->device_token, state.server_public_key,
                                                state.device_tokens.get());
    if (!device_claims) return api::reject(device_claims.error());
    // The token alone would outlive its device: a removed device (or one re-created under
    // another identity) must not open a session that approves clients.
    auto caller = api::admit_claims(state, *device_claims);
    // Two layers: an error means the check itself failed, while an empty result means the device
    // is not admitted.
    if (!caller) return api::reject(caller.error());
    if (!*caller) return api::reject(api::ApiError::unauthorized());

    // The ids come from the admitted caller, not straight from the token's claims.
    SessionClaims claims{(*caller)->identity_id, (*caller)->device_id,
                         platform::unix_seconds(platform::now_utc()) + kSessionSeconds};
    auto token = sign_session(claims);
    if (!token) return api::reject(api::ApiError::internal(token.error()));
    std::string cookie = session_cookie(*token, public_url_is_https(state.public_url));
    // A control byte such as CR or LF could break the header apart, so the finished cookie is
    // checked before it is inserted, and login fails without setting it.
    for (unsigned char c : cookie)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return api::reject(api::ApiError::internal("cookie header"));
    auto response = api::json_reply(LoginResponse{});
    response.headers.insert("set-cookie", cookie);
    return response;
}

}  // namespace kuv::server::oauth
