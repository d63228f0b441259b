#include "oauth/revoke.hpp"

#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/uuid_text.hpp"
#include "kuv/storage/oauth/refresh_tokens.hpp"

namespace kuv::server::oauth {
namespace {

struct RevokeRequest {
    std::string token;
    std::optional<std::string> token_type_hint;  // read and ignored
    std::optional<std::string> client_id;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("RevokeRequest", field("token", &RevokeRequest::token),
                      field("token_type_hint", &RevokeRequest::token_type_hint),
                      field("client_id", &RevokeRequest::client_id));
    }
};

// Revokes the refresh token unless the request names another client than the one it was issued
// to (RFC 7009 section 2.1).
storage::OAuthResult<void> revoke(storage::Connection& c, const platform::Uuid& id,
                                  const std::optional<std::string>& client_id) {
    if (client_id) {
        auto token = storage::fetch_refresh_token(c, id);
        if (!token) return std::unexpected(token.error());
        if (!*token || (*token)->client_id != *client_id) return {};
    }
    return storage::revoke_refresh_token(c, id);
}

}  // namespace

api::HandlerResult revoke_token(const api::AppState& state, http::Request& request) {
    auto form = http::form_body<RevokeRequest>(request);
    if (!form) return std::unexpected(std::move(form.error()));
    // Not a UUID (an access token, say), or no such token: nothing to revoke, and 200 all the
    // same (RFC 7009 section 2.2). A failure to revoke is never answered so: the token would
    // still refresh.
    if (auto id = platform::parse_uuid_text(form->token)) {
        if (auto r = state.pool.run(revoke, *id, form->client_id); !r)
            return api::reject(api::ApiError::internal(r.error()));
    }
    return http::empty_response(http::Status::ok);
}

}  // namespace kuv::server::oauth
