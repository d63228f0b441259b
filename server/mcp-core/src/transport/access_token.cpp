#include "kuv/api/address_key.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/mcp/transport.hpp"

namespace kuv::mcp {

api::ApiResult<std::optional<CallerContext>> require_access_token(const api::AppState& state,
                                                                  const http::Request& request) {
    // The REST authenticator's device test, so a deleted device locks its tokens out here too.
    // A database failure is no refusal of the token: a client told 401 would drop it.
    auto caller = api::authenticate_access_token(state, request);
    if (!caller) return std::unexpected(caller.error());
    if (!*caller) return std::nullopt;
    api::Caller& c = **caller;
    return CallerContext{c.identity_id, c.device_id, std::move(*c.scopes),
                         api::address_key(request.client()), std::move(c.network)};
}

}  // namespace kuv::mcp
