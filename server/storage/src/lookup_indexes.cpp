#include "kuv/storage/lookup_indexes.hpp"

#include "db/blob_key_form.hpp"

namespace kuv::storage {

Result<void> ensure_lookup_indexes(const Pool& pool) {
    // The blob-key checks of every note creation otherwise read the whole table.
    return pool.run([](Connection& conn) {
        return conn.exec(
            "CREATE INDEX IF NOT EXISTS kuv_idx_notes_blob_key ON notes(" KUV_SLASHED_BLOB_KEY ")");
    });
}

}  // namespace kuv::storage
