#include "kuv/storage/lookup_indexes.hpp"

#include "db/blob_key_form.hpp"

namespace kuv::storage {

Result<void> ensure_lookup_indexes(const Pool& pool) {
    // Without them the blob-key checks of every note creation read the whole table, and every
    // lookup by pairing code (and every code drawn for a new session) every session ever opened.
    return pool.run([](Connection& conn) {
        return conn.exec(
            "CREATE INDEX IF NOT EXISTS kuv_idx_notes_blob_key ON notes(" KUV_SLASHED_BLOB_KEY
            ");\n"
            "CREATE INDEX IF NOT EXISTS kuv_idx_link_sessions_code ON link_sessions(code, "
            "expires_at)");
    });
}

}  // namespace kuv::storage
