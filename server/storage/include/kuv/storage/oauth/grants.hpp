#pragma once
// Grants: the refresh tokens that one authorization code started, each rotated from the one
// before it (`rotated_from`). The table "kuv_oauth_code_grants", made at start-up beside the
// migrated schema (startup_schema.hpp), links a code's hash to the first token's hash, so that a
// replayed code can end what it started. Where a grant ends here, its client counts as unused
// again once it holds no other (clients.hpp). Safe to call from any thread.
#include <optional>
#include <string_view>

#include "kuv/platform/uuid.hpp"
#include "kuv/storage/oauth/refresh_tokens.hpp"

namespace kuv::storage {

// `issue_refresh_token` and the link from `code` (as the client holds it) to the token, as one
// unit (joining the caller's transaction). A code that already has a token fails.
OAuthResult<void> issue_refresh_token_for_code(Connection& conn, const RefreshToken& token,
                                               std::string_view code);

// Revokes every active token of the grant that `code` started; a code that started none
// (unknown, refused, or exchanged before the link was kept) revokes nothing. One statement, so
// a rotation running at the same time either lands inside the revoked chain or finds its token
// revoked.
OAuthResult<void> revoke_code_grant(Connection& conn, std::string_view code);

// Revokes every active token of the chain that holds `token_id`: from the first token (the one
// not rotated from another) through every token rotated from it. One statement, as above.
// Tokens already revoked keep their time; an unknown token revokes nothing.
OAuthResult<void> revoke_refresh_chain(Connection& conn, const platform::Uuid& token_id);

// Removes every code and refresh token issued to the identity, or only those of one of its
// devices: their holder is gone, and nothing it was given before may be exchanged or refreshed
// afterwards. Joins the caller's transaction (the deletion's), so a grant is either issued
// before the deletion, and removed by it, or refused after it.
OAuthResult<void> delete_holder_grants(Connection& conn, const platform::Uuid& identity_id,
                                       const std::optional<platform::Uuid>& device_id = {});

}  // namespace kuv::storage
