/*
 * Binds the discovery, registration, authorization, token, revocation and login handlers to their
 * methods and paths, wrapping each in public_route with the shared state.
 */
#include "oauth/routes.hpp"

#include "kuv/api/handler.hpp"
#include "oauth/authorize.hpp"
#include "oauth/metadata.hpp"
#include "oauth/register.hpp"
#include "oauth/revoke.hpp"
#include "oauth/session.hpp"
#include "oauth/token.hpp"

namespace kuv::server::oauth {

void add_oauth_routes(http::Router& router, const std::shared_ptr<const api::AppState>& state) {
    using api::public_route;
    // The two discovery handlers only build a string from the public URL, so they are marked as
    // never blocking. Keep that mark off handlers such as register_client, revoke_token and login,
    // which wait on state.pool.
    router.get("/.well-known/oauth-authorization-server",
               public_route(state, authorization_server_metadata), http::Blocking::never);
    router.get("/.well-known/oauth-protected-resource",
               public_route(state, protected_resource_metadata), http::Blocking::never);
    router.post("/oauth/register", public_route(state, register_client));
    router.get("/oauth/authorize", public_route(state, authorize));
    router.post("/oauth/authorize", public_route(state, authorize_decision));
    router.post("/oauth/token", public_route(state, token_endpoint));
    router.post("/oauth/revoke", public_route(state, revoke_token));
    router.post("/login", public_route(state, login));
}

}  // namespace kuv::server::oauth
