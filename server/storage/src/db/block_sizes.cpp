/*
 * Measures a note's stored blocks with one aggregate query: how many there are and how much their
 * content and metadata take together.
 */
#include "kuv/storage/db/block_sizes.hpp"

namespace kuv::storage {

Result<NoteBlocksSize> fetch_note_blocks_size(Connection& conn, const Uuid& note_id) {
    // TOTAL skips NULL metadata and gives 0.0 where SUM would give NULL, so a note without blocks
    // reads as 0 and 0; the CAST makes the floating-point sum an integer.
    auto size = fetch_optional(
        conn,
        "SELECT COUNT(*) AS blocks, "
        "CAST(TOTAL(LENGTH(content)) + TOTAL(LENGTH(metadata)) AS INTEGER) AS bytes "
        "FROM blocks WHERE note_id = ?",
        [](const Row& row) -> Result<NoteBlocksSize> {
            RowReader r(row);
            NoteBlocksSize size{r.i64("blocks"), r.i64("bytes")};
            return r.finish(std::move(size));
        },
        note_id);
    if (!size) return std::unexpected(size.error());
    return size->value_or(NoteBlocksSize{});  // an aggregate always yields its one row
}

}  // namespace kuv::storage
