#include "kuv/storage/startup_schema.hpp"

#include "db/blob_key_form.hpp"

namespace kuv::storage {

Result<void> ensure_startup_schema(const Pool& pool) {
    // The hashes of a code and of the refresh token first issued for it. A code's row goes
    // with the code's; the token is not referenced, as token rows are never deleted and a
    // deletion would then have to search this table.
    //
    // The clients that have completed no code exchange yet, in the order they registered
    // (`seq`); the first exchange removes a client's row. A client with no row here is kept
    // for good: so are those registered before this table existed, or by a build without it.
    //
    // Without the indexes the blob-key checks of every note creation read the whole table,
    // every lookup by pairing code (and every code drawn for a new session) every session ever
    // opened, and each step through a chain of rotated refresh tokens every token ever issued.
    return pool.run([](Connection& conn) {
        return conn.exec(
            "CREATE TABLE IF NOT EXISTS kuv_oauth_code_grants (code TEXT PRIMARY KEY NOT NULL "
            "REFERENCES oauth_auth_codes(code) ON DELETE CASCADE, token_id TEXT NOT NULL) "
            "WITHOUT ROWID;\n"
            "CREATE TABLE IF NOT EXISTS kuv_oauth_unused_clients (seq INTEGER PRIMARY KEY, "
            "client_id TEXT NOT NULL UNIQUE REFERENCES oauth_clients(client_id) ON DELETE "
            "CASCADE, registered_at INTEGER NOT NULL);\n"
            "CREATE INDEX IF NOT EXISTS kuv_idx_notes_blob_key ON notes(" KUV_SLASHED_BLOB_KEY
            ");\n"
            "CREATE INDEX IF NOT EXISTS kuv_idx_link_sessions_code ON link_sessions(code, "
            "expires_at);\n"
            "CREATE INDEX IF NOT EXISTS kuv_idx_oauth_refresh_rotated_from ON "
            "oauth_refresh_tokens(rotated_from);\n"
            "CREATE INDEX IF NOT EXISTS kuv_idx_oauth_unused_clients_registered ON "
            "kuv_oauth_unused_clients(registered_at)");
    });
}

}  // namespace kuv::storage
