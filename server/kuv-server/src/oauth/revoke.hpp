#pragma once
// POST "/oauth/revoke" (RFC 7009): whoever holds a refresh token may end its grant; a request
// that names a `client_id` revokes only a token issued to that client. Access tokens are not
// stored and stay valid until they expire. The answer never tells whether a token was known: 200
// with an empty body for every request the form reader lets through, unless the revocation
// failed (503 for a busy database, as everywhere; else 500).
#include "kuv/api/handler.hpp"

namespace kuv::server::oauth {

api::HandlerResult revoke_token(const api::AppState& state, http::Request& request);

}  // namespace kuv::server::oauth
