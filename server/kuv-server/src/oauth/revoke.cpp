#include "oauth/revoke.hpp"

#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/uuid_text.hpp"
#include "kuv/storage/oauth/refresh_tokens.hpp"

namespace kuv::server::oauth {
namespace {

struct RevokeRequest {
    std::string token;
    std::optional<std::string> token_type_hint;  // read and ignored

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("RevokeRequest", field("token", &RevokeRequest::token),
                      field("token_type_hint", &RevokeRequest::token_type_hint));
    }
};

}  // namespace

api::HandlerResult revoke_token(const api::AppState& state, http::Request& request) {
    auto form = http::form_body<RevokeRequest>(request);
    if (!form) return std::unexpected(std::move(form.error()));
    // Not a UUID (an access token, say): nothing to revoke. A failure is not reported either.
    if (auto id = platform::parse_uuid_text(form->token))
        (void)state.pool.run(storage::revoke_refresh_token, *id);
    return http::empty_response(http::Status::ok);
}

}  // namespace kuv::server::oauth
