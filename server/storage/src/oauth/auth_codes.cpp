#include "kuv/storage/oauth/auth_codes.hpp"

#include "hashed_column.hpp"
#include "kuv/storage/query.hpp"
#include "oauth_detail.hpp"

namespace kuv::storage {
namespace {

using detail::column;
using oauth_detail::lift;
using oauth_detail::lift_done;
using oauth_detail::secret_hash;

constexpr auto kAuthCodeRow = detail::row_of<AuthCode>(
    column<oauth_detail::Hashed>("code", &AuthCode::code),
    column("client_id", &AuthCode::client_id), column("identity_id", &AuthCode::identity_id),
    column("device_id", &AuthCode::device_id), column("redirect_uri", &AuthCode::redirect_uri),
    column("scope", &AuthCode::scope), column("code_challenge", &AuthCode::code_challenge),
    column("expires_at", &AuthCode::expires_at), column("consumed", &AuthCode::consumed));

// The `code` column holds only the hash, so the record takes the code from the caller.
Result<AuthCode> auth_code_from_row(const Row& row, std::string_view code) {
    auto a = kAuthCodeRow.read(row);
    if (a) a->code = code;
    return a;
}

}  // namespace

OAuthResult<void> insert_auth_code(Connection& conn, const AuthCode& code) {
    static const std::string sql = "INSERT INTO oauth_auth_codes (" + kAuthCodeRow.list() +
                                   ", code_challenge_method) VALUES (" + kAuthCodeRow.marks() +
                                   ", 'S256')";
    return lift_done(kAuthCodeRow.insert(conn, sql, code));
}

OAuthResult<std::optional<AuthCode>> consume_auth_code(Connection& conn, std::string_view code) {
    const std::string key = secret_hash(code);

    // The write lock is taken before the read, so a concurrent consume of the same code waits
    // and then reads it as consumed: one use per code.
    auto tx = Transaction::begin_or_join(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(OAuthStoreError::from(tx.error()));

    // Decoding faults are kept aside: the mark below is written even for a row that does not
    // decode, so a broken code cannot be retried.
    static const std::string sql =
        "SELECT " + kAuthCodeRow.list() + " FROM oauth_auth_codes WHERE code = ?";
    auto row = lift(fetch_optional(
        conn, sql,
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
