#include "kuv/storage/oauth/refresh_tokens.hpp"

#include "hashed_column.hpp"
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

// A token is stored unrevoked, whatever the record says.
struct Unrevoked : detail::Plain {
    static std::nullopt_t bind(const std::optional<platform::Timestamp>&) { return std::nullopt; }
};

using detail::column;

constexpr auto kRefreshTokenRow = detail::row_of<RefreshToken>(
    column<oauth_detail::Hashed>("token_id", &RefreshToken::token_id),
    column("client_id", &RefreshToken::client_id),
    column("identity_id", &RefreshToken::identity_id),
    column("device_id", &RefreshToken::device_id), column("expires_at", &RefreshToken::expires_at),
    column<Unrevoked>("revoked_at", &RefreshToken::revoked_at),
    column("scope", &RefreshToken::scope));

Result<std::int64_t> insert_row(Connection& conn, const RefreshToken& token,
                                const std::optional<platform::Uuid>& rotated_from,
                                platform::Timestamp created_at) {
    static const std::string sql = "INSERT INTO oauth_refresh_tokens (" + kRefreshTokenRow.list() +
                                   ", rotated_from, created_at) VALUES (" +
                                   kRefreshTokenRow.marks() + ", ?, ?)";
    return kRefreshTokenRow.insert(conn, sql, token, token_hash(rotated_from), created_at);
}

// token_id holds only the hash: the record carries the token the caller presented.
OAuthResult<RefreshToken> refresh_token_from_row(const Row& row, const platform::Uuid& token_id) {
    auto decoded = lift(kRefreshTokenRow.read(row));
    if (decoded) decoded->token_id = token_id;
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
    static const std::string sql =
        "SELECT " + kRefreshTokenRow.list() + " FROM oauth_refresh_tokens WHERE token_id = ?";
    auto row = lift(fetch_optional(
        conn, sql,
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
    const auto now = platform::now_utc();
    auto tx = Transaction::begin_or_join(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(OAuthStoreError::from(tx.error()));
    if (auto r = lift_done(
            execute(conn, "UPDATE oauth_refresh_tokens SET revoked_at = ? WHERE token_id = ?", now,
                    token_hash(token_id)));
        !r)
        return r;
    // The client may hold no grant any more.
    if (auto r = oauth_detail::release_grantless_clients(
            conn, "SELECT client_id FROM oauth_refresh_tokens WHERE token_id = ?", now,
            token_hash(token_id));
        !r)
        return r;
    if (auto r = tx->commit(); !r) return std::unexpected(OAuthStoreError::from(r.error()));
    return {};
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
