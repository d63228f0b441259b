#include "kuv/api/address_key.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/auth/oauth_tokens.hpp"
#include "kuv/auth/scopes.hpp"
#include "kuv/mcp/transport.hpp"

namespace kuv::mcp {

api::ApiResult<std::optional<CallerContext>> require_access_token(const api::AppState& state,
                                                                  const http::Request& request) {
    auto header = request.header("authorization");
    constexpr std::string_view scheme = "Bearer ";
    if (!header || !header->starts_with(scheme)) return std::nullopt;
    if (!state.oauth_signer) return std::nullopt;
    auto claims = state.oauth_signer->verify(header->substr(scheme.size()));
    if (!claims) return std::nullopt;
    // The REST authenticator's device test, so a deleted device locks its tokens out here too.
    // A database failure is no refusal of the token: a client told 401 would drop it.
    auto admitted = api::admit_claims(
        state, api::DeviceClaims{claims->device_id.to_string(), claims->sub.to_string(),
                                 static_cast<std::uint64_t>(claims->exp),
                                 static_cast<std::uint64_t>(claims->iat)});
    if (!admitted) return std::unexpected(admitted.error());
    if (!*admitted) return std::nullopt;
    return CallerContext{claims->sub, claims->device_id, auth::parse_scope_set(claims->scope),
                         api::address_key(request.client())};
}

}  // namespace kuv::mcp
