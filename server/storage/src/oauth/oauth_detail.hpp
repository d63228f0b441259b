#pragma once
// Shared pieces of the OAuth store's sources (private).
#include <string>
#include <string_view>

#include "kuv/platform/bytes.hpp"
#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/connection.hpp"
#include "kuv/storage/oauth/store_error.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::storage::oauth_detail {

// What the tables keep of a code or a refresh token: SHA-256 of its text, lowercase hex. A
// stolen database file then hands out no usable grant.
inline std::string secret_hash(std::string_view secret) {
    auto digest = platform::sha256(platform::as_bytes(secret));
    return platform::hex_encode(digest);
}

template <class T>
OAuthResult<T> lift(Result<T>&& r) {
    if (!r) return std::unexpected(OAuthStoreError::from(r.error()));
    return std::move(*r);
}
inline OAuthResult<void> lift(const Result<void>& r) {
    if (!r) return std::unexpected(OAuthStoreError::from(r.error()));
    return {};
}
inline OAuthResult<void> lift_done(const Result<std::int64_t>& r) {
    if (!r) return std::unexpected(OAuthStoreError::from(r.error()));
    return {};
}

// The clients that `candidates` (a SELECT of client ids, binding `args`) names and that hold no
// grant any more, neither a live refresh token nor an unexchanged live code, count as unused
// again from `now` on (clients.hpp), with no address group. Joins the caller's transaction:
// called where a grant ends.
template <class... A>
OAuthResult<void> release_grantless_clients(Connection& conn, std::string_view candidates,
                                            platform::Timestamp now, const A&... args) {
    std::string sql =
        "INSERT OR IGNORE INTO kuv_oauth_unused_clients (client_id, registered_at) SELECT "
        "c.client_id, ? FROM oauth_clients c WHERE c.client_id IN (";
    sql += candidates;
    sql +=
        ") AND NOT EXISTS (SELECT 1 FROM oauth_refresh_tokens t WHERE t.client_id = c.client_id "
        "AND t.revoked_at IS NULL AND t.expires_at > ?) AND NOT EXISTS (SELECT 1 FROM "
        "oauth_auth_codes a WHERE a.client_id = c.client_id AND a.consumed = 0 AND a.expires_at "
        "> ?)";
    return lift_done(execute(conn, sql, platform::unix_seconds(now), args..., now, now));
}

}  // namespace kuv::storage::oauth_detail
