/*
 * Links new refresh tokens to the authorization code they came from, and ends grants by code, by
 * rotation chain or by holder. Codes and token ids are hashed before they reach SQL, since the
 * tables hold only hashes. The three ways of ending a grant first change the token or code rows
 * and then call release_grantless_clients, which looks for live grants and so must run last. Apart
 * from the holder deletion, each function opens an immediate transaction or joins the caller's; a
 * joined one is committed or rolled back by the caller.
 */
#include "kuv/storage/oauth/grants.hpp"

#include <string>

#include "kuv/platform/time.hpp"
#include "kuv/storage/query.hpp"
#include "oauth_detail.hpp"

namespace kuv::storage {
namespace {

using oauth_detail::lift_done;
using oauth_detail::release_grantless_clients;
using oauth_detail::secret_hash;

// Still finds the client after a revocation, because revoking sets revoked_at and keeps the row.
// The parameter is the token's hash.
constexpr std::string_view kClientOfToken =
    "SELECT client_id FROM oauth_refresh_tokens WHERE token_id = ?";

// The statement that revokes the active tokens of a chain: `start` lists its first token, the
// recursive step adds every token rotated from one already in it (by the index on
// `rotated_from`). `before` may define further tables that `start` reads.
std::string revoke_chain_sql(std::string_view before, std::string_view start) {
    std::string sql = "WITH RECURSIVE ";
    // A non-empty `before` must end with a comma, as the chain table follows directly. Parameters
    // bind in text order: those of `before`, those of `start`, then the revocation time.
    sql += before;
    sql += "chain(id) AS (";
    sql += start;
    // The walk passes through revoked tokens, but the update skips them, so they keep their first
    // revocation time. With A rotated to B and B to C, only C is still active and gets the new
    // time.
    sql +=
        " UNION SELECT t.token_id FROM oauth_refresh_tokens t JOIN chain ON t.rotated_from = "
        "chain.id) UPDATE oauth_refresh_tokens SET revoked_at = ? WHERE revoked_at IS NULL AND "
        "token_id IN (SELECT id FROM chain)";
    return sql;
}

}  // namespace

OAuthResult<void> issue_refresh_token_for_code(Connection& conn, const RefreshToken& token,
                                               std::string_view code) {
    auto tx = Transaction::begin_or_join(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(OAuthStoreError::from(tx.error()));
    if (auto r = issue_refresh_token(conn, token); !r) return r;
    // Only the first token is linked to the code; its successors are reached through
    // `rotated_from`.
    if (auto r = execute(conn, "INSERT INTO kuv_oauth_code_grants (code, token_id) VALUES (?,?)",
                         secret_hash(code), secret_hash(token.token_id.to_string()));
        !r)
        return std::unexpected(OAuthStoreError::from(r.error()));
    if (auto r = tx->commit(); !r) return std::unexpected(OAuthStoreError::from(r.error()));
    return {};
}

// A code with no linked token matches no row, which counts as success.
OAuthResult<void> revoke_code_grant(Connection& conn, std::string_view code) {
    static const std::string sql =
        revoke_chain_sql("", "SELECT token_id FROM kuv_oauth_code_grants WHERE code = ?");
    const auto now = platform::now_utc();
    auto tx = Transaction::begin_or_join(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(OAuthStoreError::from(tx.error()));
    if (auto r = lift_done(execute(conn, sql, secret_hash(code), now)); !r) return r;
    // The code's row names the client, so it must still exist here.
    if (auto r = release_grantless_clients(
            conn, "SELECT client_id FROM oauth_auth_codes WHERE code = ?", now, secret_hash(code));
        !r)
        return r;
    if (auto r = tx->commit(); !r) return std::unexpected(OAuthStoreError::from(r.error()));
    return {};
}

// Accepts any token of the chain. For A, B, C given B, the upward walk finds B and A, A has no
// parent, and the downward walk from A covers all three.
OAuthResult<void> revoke_refresh_chain(Connection& conn, const platform::Uuid& token_id) {
    // Up through the predecessors to the first token, then down from it.
    static const std::string sql = revoke_chain_sql(
        "up(id, parent) AS (SELECT token_id, rotated_from FROM oauth_refresh_tokens WHERE "
        "token_id = ? UNION SELECT t.token_id, t.rotated_from FROM oauth_refresh_tokens t JOIN up "
        "ON t.token_id = up.parent), ",
        "SELECT id FROM up WHERE parent IS NULL");
    const auto now = platform::now_utc();
    const std::string hash = secret_hash(token_id.to_string());
    auto tx = Transaction::begin_or_join(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(OAuthStoreError::from(tx.error()));
    if (auto r = lift_done(execute(conn, sql, hash, now)); !r) return r;
    if (auto r = release_grantless_clients(conn, kClientOfToken, now, hash); !r) return r;
    if (auto r = tx->commit(); !r) return std::unexpected(OAuthStoreError::from(r.error()));
    return {};
}

// Without a device id, the grants of the identity on every device go. No transaction is opened
// here, so the steps are atomic only inside one the caller holds.
OAuthResult<void> delete_holder_grants(Connection& conn, const platform::Uuid& identity_id,
                                       const std::optional<platform::Uuid>& device_id) {
    // The clients that held them, found before the rows go, may be left with no grant.
    static constexpr std::string_view kHolders[] = {
        "SELECT client_id FROM oauth_auth_codes WHERE identity_id = ? UNION SELECT client_id "
        "FROM oauth_refresh_tokens WHERE identity_id = ?",
        "SELECT client_id FROM oauth_auth_codes WHERE identity_id = ? AND device_id = ? UNION "
        "SELECT client_id FROM oauth_refresh_tokens WHERE identity_id = ? AND device_id = ?"};
    // Each id is bound twice, once per half of the UNION, which also lists a client only once.
    auto clients = device_id ? fetch_all(conn, kHolders[1], first_text, identity_id, *device_id,
                                         identity_id, *device_id)
                             : fetch_all(conn, kHolders[0], first_text, identity_id, identity_id);
    if (!clients) return std::unexpected(OAuthStoreError::from(clients.error()));
    // A code's grant link goes with it (ON DELETE CASCADE); the refresh tokens are found by the
    // index on their identity.
    static constexpr std::string_view kIdentity[] = {
        "DELETE FROM oauth_auth_codes WHERE identity_id = ?",
        "DELETE FROM oauth_refresh_tokens WHERE identity_id = ?"};
    static constexpr std::string_view kDevice[] = {
        "DELETE FROM oauth_auth_codes WHERE identity_id = ? AND device_id = ?",
        "DELETE FROM oauth_refresh_tokens WHERE identity_id = ? AND device_id = ?"};
    // Index 0 is the codes and index 1 the refresh tokens in both arrays, so their order must
    // match.
    for (std::size_t i = 0; i < 2; ++i) {
        auto r = device_id ? execute(conn, kDevice[i], identity_id, *device_id)
                           : execute(conn, kIdentity[i], identity_id);
        if (!r) return std::unexpected(OAuthStoreError::from(r.error()));
    }
    const auto now = platform::now_utc();
    // "SELECT ?" turns the bound client id into the one-row candidate list that the helper
    // expects.
    for (const auto& client : *clients)
        if (auto r = release_grantless_clients(conn, "SELECT ?", now, client); !r) return r;
    return {};
}

}  // namespace kuv::storage
