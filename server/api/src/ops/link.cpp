#include "kuv/api/ops/link.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "kuv/api/device_token.hpp"
#include "kuv/api/ops/link_throttle.hpp"
#include "kuv/platform/bytes.hpp"
#include "kuv/platform/crypto.hpp"
#include "kuv/platform/limits.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/utf8.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/db/links.hpp"
#include "kuv/storage/query.hpp"
#include "ops/caller_write.hpp"

namespace kuv::api::ops {
namespace {

using storage::LinkSession;
using storage::LinkStatus;

// Uniform over 0..9999: two random bytes, drawn again when they fall in the uneven top part.
std::string draw_code() {
    std::uint16_t n = 0;
    do {
        auto b = platform::random_bytes(2);
        n = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    } while (n >= 60000);
    char text[5];
    std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(n % 10000));
    return text;
}

// A code no live session holds, drawn inside the caller's write transaction. With at most 3,000
// sessions live (the opening throttle) 32 draws all meet a taken code with odds below 1e-16.
ApiResult<std::string> draw_free_code(storage::Connection& c) {
    for (int attempt = 0; attempt < 32; ++attempt) {
        std::string code = draw_code();
        auto taken = storage::find_link_session_by_code(c, code);
        if (!taken) return std::unexpected(taken.error());
        if (!*taken) return code;
    }
    return std::unexpected(ApiError::rate_limited("no free link code, try later"));
}

bool is_code(std::string_view code) {
    if (code.size() != 4) return false;
    for (char c : code)
        if (c < '0' || c > '9') return false;
    return true;
}

// A new device of the caller's identity with empty keys, and its token.
struct LinkedDevice {
    storage::Device device;
    std::string token;
};

ApiResult<LinkedDevice> new_device(const AppState& state, const Caller& caller, std::string name) {
    storage::Device device{platform::Uuid::new_v4(), caller.identity_id, "", "",
                           std::move(name),          platform::now_utc()};
    auto token = sign_device_jwt(DeviceClaims::create(device.id.to_string(), caller.identity),
                                 state.server_key_pem);
    if (!token) return std::unexpected(token.error());
    return LinkedDevice{std::move(device), std::move(*token)};
}

platform::Bytes bytes_of(std::string_view text) {
    return platform::Bytes(text.begin(), text.end());
}

// The device token a confirmed session still holds, taken out of it; none otherwise.
ApiResult<std::optional<std::string>> take_token(storage::Connection& c, const LinkSession& s) {
    if (s.status != LinkStatus::Confirmed) return std::optional<std::string>{};
    // Checked before the token is taken out, so a value that cannot be sent is not destroyed.
    if (s.encrypted_symkey && !platform::is_valid_utf8(platform::to_string(*s.encrypted_symkey)))
        return std::optional<std::string>{};
    auto bytes = storage::take_link_session_symkey(c, s.token);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return std::optional<std::string>{};
    std::string text((*bytes)->begin(), (*bytes)->end());
    if (!platform::is_valid_utf8(text)) return std::optional<std::string>{};  // changed meanwhile
    return std::optional<std::string>(std::move(text));
}

// Which sessions a lookup by code finds: the live one only (the REST route, which answers a lapsed
// code as unknown), or also the latest one that has lapsed (the MCP tools, which report it as
// expired).
enum class Lapsed { NotFound, Expired };

// The session with `code`, looked up through the throttle under `client`, handed to `answer` on
// the same connection: RateLimited while the client or everyone has used up the window's misses,
// NotFound when no session that `lapsed` admits has the code.
template <class Answer>
auto by_code(const AppState& state, std::string_view client, std::string_view code, Lapsed lapsed,
             Answer answer)
    -> std::invoke_result_t<Answer, storage::Connection&, const LinkSession&> {
    if (!state.link_miss_throttle->try_acquire(client))
        return std::unexpected(ApiError::rate_limited("too many unknown link codes, try later"));
    return state.pool.run(
        [&](storage::Connection& c)
            -> std::invoke_result_t<Answer, storage::Connection&, const LinkSession&> {
            auto s = lapsed == Lapsed::Expired ? storage::find_latest_link_session_by_code(c, code)
                                               : storage::find_link_session_by_code(c, code);
            if (!s) return std::unexpected(s.error());
            if (!*s) return std::unexpected(ApiError::not_found());
            state.link_miss_throttle->refund(client);
            return answer(c, **s);
        });
}

}  // namespace

ApiResult<InitLinkResponse> init_link(const AppState& state, std::string_view client,
                                      const std::optional<Caller>& caller) {
    if (!state.link_start_throttle->try_acquire(client))
        return std::unexpected(ApiError::rate_limited("too many link sessions, try later"));
    LinkSession session;
    session.token = platform::Uuid::new_v4().to_string();
    session.status = LinkStatus::Pending;
    session.expires_at = platform::now_utc() + std::chrono::seconds(platform::kLinkSessionSeconds);

    std::optional<LinkedDevice> linked;
    if (caller) {
        auto made = new_device(state, *caller, "CLI");
        if (!made) return std::unexpected(made.error());
        session.status = LinkStatus::Confirmed;
        session.encrypted_symkey = bytes_of(made->token);
        linked = std::move(*made);
    }

    // The device and the session that hands out its token exist together or not at all.
    auto store = [&](storage::Connection& c) -> ApiResult<void> {
        auto code = draw_free_code(c);
        if (!code) return std::unexpected(code.error());
        session.code = std::move(*code);
        if (linked) {
            if (auto r = storage::insert_device(c, linked->device); !r)
                return std::unexpected(r.error());
        }
        if (auto r = storage::insert_link_session(c, session); !r)
            return std::unexpected(r.error());
        return {};
    };
    auto stored = caller ? write_as(state, *caller, store) : write_transaction(state, store);
    if (!stored) return std::unexpected(stored.error());
    return InitLinkResponse{session.token, session.code,
                            platform::format_rfc3339(session.expires_at)};
}

ApiResult<LinkByCodeResponse> link_by_code(const AppState& state, std::string_view client,
                                           std::string_view code) {
    if (!is_code(code))
        return std::unexpected(ApiError::bad_request("code must be 4 ASCII digits"));
    return by_code(
        state, client, code, Lapsed::NotFound,
        [](storage::Connection& c, const LinkSession& s) -> ApiResult<LinkByCodeResponse> {
            auto jwt = take_token(c, s);
            if (!jwt) return std::unexpected(jwt.error());
            return LinkByCodeResponse{s.token, std::string(link_status_word(s.status)),
                                      std::move(*jwt), platform::format_rfc3339(s.expires_at)};
        });
}

ApiResult<LinkStatusResponse> link_status_by_code(const AppState& state, std::string_view client,
                                                  std::string_view code) {
    // No code of another shape is ever drawn, so it finds nothing without a lookup.
    if (!is_code(code)) return std::unexpected(ApiError::not_found());
    return by_code(
        state, client, code, Lapsed::Expired,
        [](storage::Connection& c, const LinkSession& s) -> ApiResult<LinkStatusResponse> {
            auto jwt = take_token(c, s);
            if (!jwt) return std::unexpected(jwt.error());
            return LinkStatusResponse{std::string(link_status_word(s.status)), std::move(*jwt)};
        });
}

ApiResult<LinkInfoResponse> link_info_by_code(const AppState& state, std::string_view client,
                                              std::string_view code) {
    if (!is_code(code)) return std::unexpected(ApiError::not_found());
    return by_code(state, client, code, Lapsed::Expired,
                   [](storage::Connection&, const LinkSession& s) -> ApiResult<LinkInfoResponse> {
                       return LinkInfoResponse{s.token, s.code,
                                               std::string(link_status_word(s.status)),
                                               platform::format_rfc3339(s.expires_at)};
                   });
}

ApiResult<LinkInfoResponse> get_link(const AppState& state, std::string_view token) {
    auto s = state.pool.run(
        [&](storage::Connection& c) { return storage::fetch_link_session(c, token); });
    if (!s) return std::unexpected(s.error());
    if (!*s) return std::unexpected(ApiError::not_found());
    return LinkInfoResponse{(*s)->token, (*s)->code, std::string(link_status_word((*s)->status)),
                            platform::format_rfc3339((*s)->expires_at)};
}

ApiResult<void> confirm_link(const AppState& state, const Caller& caller, std::string_view token,
                             const std::optional<std::string>& device_name) {
    // One transaction: a confirmation that loses a race, or fails part-way, leaves no device
    // behind whose token nobody can ever receive.
    return write_as(state, caller, [&](storage::Connection& c) -> ApiResult<void> {
        auto s = storage::fetch_link_session(c, token);
        if (!s) return std::unexpected(s.error());
        if (!*s) return std::unexpected(ApiError::not_found());
        auto not_pending = [] { return ApiError::bad_request("link session is not pending"); };
        if ((*s)->status != LinkStatus::Pending) return std::unexpected(not_pending());

        auto made = new_device(state, caller, device_name.value_or("Web Browser"));
        if (!made) return std::unexpected(made.error());
        if (auto r = storage::insert_device(c, made->device); !r) return std::unexpected(r.error());
        auto confirmed = storage::confirm_link_session(c, bytes_of(made->token), token);
        if (!confirmed) return std::unexpected(confirmed.error());
        if (!*confirmed) return std::unexpected(not_pending());  // lapsed since the read
        return {};
    });
}

ApiResult<LinkStatusResponse> link_status(const AppState& state, std::string_view token) {
    return state.pool.run([&](storage::Connection& c) -> ApiResult<LinkStatusResponse> {
        auto s = storage::fetch_link_session(c, token);
        if (!s) return std::unexpected(s.error());
        if (!*s) return std::unexpected(ApiError::not_found());
        auto jwt = take_token(c, **s);
        if (!jwt) return std::unexpected(jwt.error());
        return LinkStatusResponse{std::string(link_status_word((*s)->status)), std::move(*jwt)};
    });
}

}  // namespace kuv::api::ops
