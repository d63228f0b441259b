#include "kuv/storage/startup_schema.hpp"

#include "db/blob_key_form.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::storage {

Result<void> ensure_startup_schema(const Pool& pool) {
    // The hashes of a code and of the refresh token first issued for it. A code's row goes
    // with the code's; the token is not referenced, as token rows are never deleted and a
    // deletion would then have to search this table.
    //
    // The clients that have completed no code exchange yet, or whose every grant has gone
    // since, in the order they became unused (`seq`), with the address group they registered
    // from (empty when unknown); an exchange removes a client's row. A client with no row here
    // is kept while it holds a grant: so are those registered before this table existed, or by
    // a build without it. A table made before the group was kept gets the column, empty for
    // the rows it holds, which also an older build's inserts leave empty.
    //
    // Without the indexes the blob-key checks of every note creation read the whole table,
    // every lookup by pairing code (and every code drawn for a new session) every session ever
    // opened, each step through a chain of rotated refresh tokens every token ever issued, and
    // the question whether a client still holds a grant, or which grants just expired, every
    // token too.
    return pool.run([](Connection& conn) -> Result<void> {
        if (auto r = conn.exec(
                "CREATE TABLE IF NOT EXISTS kuv_oauth_code_grants (code TEXT PRIMARY KEY NOT "
                "NULL REFERENCES oauth_auth_codes(code) ON DELETE CASCADE, token_id TEXT NOT "
                "NULL) WITHOUT ROWID;\n"
                "CREATE TABLE IF NOT EXISTS kuv_oauth_unused_clients (seq INTEGER PRIMARY KEY, "
                "client_id TEXT NOT NULL UNIQUE REFERENCES oauth_clients(client_id) ON DELETE "
                "CASCADE, registered_at INTEGER NOT NULL, address_group TEXT NOT NULL DEFAULT "
                "'')");
            !r)
            return r;
        auto has_group = fetch_optional(conn,
                                        "SELECT COUNT(*) FROM pragma_table_info("
                                        "'kuv_oauth_unused_clients') WHERE name = 'address_group'",
                                        first_i64);
        if (!has_group) return std::unexpected(has_group.error());
        if (*has_group && **has_group == 0)
            if (auto r = conn.exec("ALTER TABLE kuv_oauth_unused_clients ADD COLUMN "
                                   "address_group TEXT NOT NULL DEFAULT ''");
                !r)
                return r;
        return conn.exec(
            "CREATE INDEX IF NOT EXISTS kuv_idx_notes_blob_key ON notes(" KUV_SLASHED_BLOB_KEY
            ");\n"
            "CREATE INDEX IF NOT EXISTS kuv_idx_link_sessions_code ON link_sessions(code, "
            "expires_at);\n"
            "CREATE INDEX IF NOT EXISTS kuv_idx_oauth_refresh_rotated_from ON "
            "oauth_refresh_tokens(rotated_from);\n"
            "CREATE INDEX IF NOT EXISTS kuv_idx_oauth_unused_clients_registered ON "
            "kuv_oauth_unused_clients(registered_at);\n"
            "CREATE INDEX IF NOT EXISTS kuv_idx_oauth_unused_clients_group ON "
            "kuv_oauth_unused_clients(address_group, seq);\n"
            "CREATE INDEX IF NOT EXISTS kuv_idx_oauth_refresh_client_live ON "
            "oauth_refresh_tokens(client_id, expires_at) WHERE revoked_at IS NULL;\n"
            "CREATE INDEX IF NOT EXISTS kuv_idx_oauth_refresh_live_expiry ON "
            "oauth_refresh_tokens(expires_at) WHERE revoked_at IS NULL");
    });
}

}  // namespace kuv::storage
