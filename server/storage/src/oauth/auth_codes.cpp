#include "kuv/storage/oauth/auth_codes.hpp"

#include "kuv/storage/query.hpp"
#include "oauth_detail.hpp"

namespace kuv::storage {
namespace {

using oauth_detail::lift;
using oauth_detail::lift_done;
using oauth_detail::secret_hash;

// The `code` column holds only the hash, so the record takes the code from the caller.
Result<AuthCode> auth_code_from_row(const Row& row, std::string_view code) {
    RowReader r(row);
    AuthCode a{std::string(code),        r.text("client_id"),    r.uuid("identity_id"),
               r.uuid("device_id"),      r.text("redirect_uri"), r.text("scope"),
               r.text("code_challenge"), r.time("expires_at"),   r.flag("consumed")};
    return r.finish(std::move(a));
}

}  // namespace

OAuthResult<void> insert_auth_code(Connection& conn, const AuthCode& code) {
    return lift_done(execute(
        conn,
        "INSERT INTO oauth_auth_codes (code, client_id, identity_id, device_id, redirect_uri, "
        "scope, code_challenge, code_challenge_method, expires_at, consumed) VALUES "
        "(?,?,?,?,?,?,?,'S256',?,?)",
        secret_hash(code.code), code.client_id, code.identity_id, code.device_id, code.redirect_uri,
        code.scope, code.code_challenge, code.expires_at, code.consumed));
}

OAuthResult<std::optional<AuthCode>> consume_auth_code(Connection& conn, std::string_view code) {
    const std::string key = secret_hash(code);

    // The write lock is taken before the read, so a concurrent consume of the same code waits
    // and then reads it as consumed: one use per code.
    auto tx = Transaction::begin_or_join(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(OAuthStoreError::from(tx.error()));

    // Decoding faults are kept aside: the mark below is written even for a row that does not
    // decode, so a broken code cannot be retried.
    auto row = lift(fetch_optional(
        conn,
        "SELECT code, client_id, identity_id, device_id, redirect_uri, scope, code_challenge, "
        "expires_at, consumed FROM oauth_auth_codes WHERE code = ?",
        [&](const Row& r) -> Result<Result<AuthCode>> { return auth_code_from_row(r, code); },
        key));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<AuthCode>{};  // rolled back: nothing written

    if (auto r = execute(conn, "UPDATE oauth_auth_codes SET consumed = 1 WHERE code = ?", key); !r)
        return std::unexpected(OAuthStoreError::from(r.error()));
    if (auto r = tx->commit(); !r) return std::unexpected(OAuthStoreError::from(r.error()));

    auto& decoded = **row;
    if (!decoded) return std::unexpected(OAuthStoreError::from(decoded.error()));
    return std::optional<AuthCode>(std::move(*decoded));
}

}  // namespace kuv::storage
