#include "kuv/storage/oauth/refresh_tokens.hpp"

#include "kuv/storage/query.hpp"
#include "oauth_detail.hpp"

namespace kuv::storage {
namespace {

using oauth_detail::lift;
using oauth_detail::lift_done;
using oauth_detail::secret_hash;

std::string token_hash(const platform::Uuid& token) {
    return secret_hash(token.to_string());
}

std::optional<std::string> token_hash(const std::optional<platform::Uuid>& token) {
    if (!token) return std::nullopt;
    return token_hash(*token);
}

Result<std::int64_t> insert_row(Connection& conn, const RefreshToken& token,
                                const std::optional<platform::Uuid>& rotated_from,
                                platform::Timestamp created_at) {
    return execute(conn,
                   "INSERT INTO oauth_refresh_tokens (token_id, client_id, identity_id, "
                   "device_id, scope, expires_at, revoked_at, rotated_from, created_at) VALUES "
                   "(?,?,?,?,?,?,NULL,?,?)",
                   token_hash(token.token_id), token.client_id, token.identity_id, token.device_id,
                   token.scope, token.expires_at, token_hash(rotated_from), created_at);
}

// token_id holds only the hash: the record carries the token the caller presented.
OAuthResult<RefreshToken> refresh_token_from_row(const Row& row, const platform::Uuid& token_id) {
    RowReader r(row);
    (void)r.text("token_id");  // strict all the same: present and text
    RefreshToken t{
        token_id,      r.text("client_id"),  r.uuid("identity_id"),   r.uuid("device_id"),
        std::string(), r.time("expires_at"), r.opt_time("revoked_at")};
    auto decoded = lift(r.finish(std::move(t)));
    if (!decoded) return decoded;
    auto scope = read_refresh_token_scope(row);
    if (!scope) return std::unexpected(scope.error());
    decoded->scope = std::move(*scope);
    return decoded;
}

}  // namespace

OAuthResult<void> insert_refresh_token(Connection& conn, const RefreshToken& token,
                                       const std::optional<platform::Uuid>& rotated_from) {
    return lift_done(insert_row(conn, token, rotated_from, platform::now_utc()));
}

OAuthResult<void> issue_refresh_token(Connection& conn, const RefreshToken& token) {
    return insert_refresh_token(conn, token, std::nullopt);
}

OAuthResult<std::string> read_refresh_token_scope(const Row& row) {
    RowReader r(row);
    auto scope = r.text("scope");
    return lift(r.finish(std::move(scope)));
}

OAuthResult<std::optional<RefreshToken>> fetch_refresh_token(Connection& conn,
                                                             const platform::Uuid& token_id) {
    // The mapper's own result is always a value: decoding faults travel inside it as the
    // store's error.
    auto row = lift(fetch_optional(
        conn,
        "SELECT token_id, client_id, identity_id, device_id, scope, expires_at, revoked_at FROM "
        "oauth_refresh_tokens WHERE token_id = ?",
        [&](const Row& r) -> Result<OAuthResult<RefreshToken>> {
            return refresh_token_from_row(r, token_id);
        },
        token_hash(token_id)));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<RefreshToken>{};
    auto& decoded = **row;
    if (!decoded) return std::unexpected(decoded.error());
    return std::optional<RefreshToken>(std::move(*decoded));
}

OAuthResult<void> revoke_refresh_token(Connection& conn, const platform::Uuid& token_id) {
    return lift_done(execute(conn,
                             "UPDATE oauth_refresh_tokens SET revoked_at = ? WHERE token_id = ?",
                             platform::now_utc(), token_hash(token_id)));
}

OAuthResult<bool> rotate_refresh_token(Connection& conn, const platform::Uuid& old_token_id,
                                       const RefreshToken& new_token, platform::Timestamp now) {
    // The test that the old token is still active and its revocation are one conditional
    // update, and the successor is written in the same transaction: two refreshes with one
    // token cannot both win, and a failed insert does not leave the grant with no live token.
    auto tx = Transaction::begin_or_join(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(OAuthStoreError::from(tx.error()));
    auto revoked = execute(conn,
                           "UPDATE oauth_refresh_tokens SET revoked_at = ? WHERE token_id = ? AND "
                           "revoked_at IS NULL AND expires_at > ?",
                           now, token_hash(old_token_id), now);
    if (!revoked) return std::unexpected(OAuthStoreError::from(revoked.error()));
    if (*revoked == 0) return false;  // rotated, revoked, expired or unknown: rolled back

    if (auto r = insert_row(conn, new_token, old_token_id, now); !r)
        return std::unexpected(OAuthStoreError::from(r.error()));
    if (auto r = tx->commit(); !r) return std::unexpected(OAuthStoreError::from(r.error()));
    return true;
}

}  // namespace kuv::storage
