#pragma once
// Refresh tokens. The token the client holds is a random UUID; the table keeps only the
// SHA-256 (lowercase hex) of its lowercase hyphenated text, in `token_id` and in the
// successor's `rotated_from`. Callers pass and receive the token itself and the store hashes
// it. Lifetimes come from the callers; the store takes only created_at and revoked_at from the
// clock. Rows are deleted only with their holder (grants.hpp) or their client (clients.hpp). Safe
// to call from any thread.
#include <optional>
#include <string>

#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/connection.hpp"
#include "kuv/storage/oauth/store_error.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::storage {

struct RefreshToken {
    platform::Uuid token_id;  // the token as the client holds it, never stored
    std::string client_id;
    platform::Uuid identity_id;
    platform::Uuid device_id;
    std::string scope;
    platform::Timestamp expires_at{};
    std::optional<platform::Timestamp> revoked_at;

    // Void from expires_at itself on.
    bool is_expired(platform::Timestamp now = platform::now_utc()) const {
        return now >= expires_at;
    }
};

// Stores the token's hash, revoked_at NULL whatever the record carries, and the predecessor's
// hash when there is one. An existing token or a client_id without a client row fails.
OAuthResult<void> insert_refresh_token(Connection& conn, const RefreshToken& token,
                                       const std::optional<platform::Uuid>& rotated_from);
// The first token of a grant: `insert_refresh_token` without a predecessor.
OAuthResult<void> issue_refresh_token(Connection& conn, const RefreshToken& token);

// Revoked and expired tokens are returned like any other; the caller tests them.
OAuthResult<std::optional<RefreshToken>> fetch_refresh_token(Connection& conn,
                                                             const platform::Uuid& token_id);
// The `scope` column of a refresh-token row, read strictly as text.
OAuthResult<std::string> read_refresh_token_scope(const Row& row);

// Sets revoked_at to now, also over an earlier revocation; an unknown token is no error.
OAuthResult<void> revoke_refresh_token(Connection& conn, const platform::Uuid& token_id);

// In one immediate transaction: revokes the old token only while it is still active (not
// revoked and not expired at `now`), then stores the successor with the old token as its
// predecessor. True when this call rotated the token; false when it was no longer active (an
// unknown token included), and then nothing is written. Of two concurrent rotations of one
// token exactly one succeeds. A failing insert undoes the revocation too. `now` defaults to
// the clock; tests pass it to hit the expiry boundary.
OAuthResult<bool> rotate_refresh_token(Connection& conn, const platform::Uuid& old_token_id,
                                       const RefreshToken& new_token,
                                       platform::Timestamp now = platform::now_utc());

}  // namespace kuv::storage
