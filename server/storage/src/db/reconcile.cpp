#include "kuv/storage/db/reconcile.hpp"

#include "done.hpp"

namespace kuv::storage {
namespace {

Result<NoteTitle> note_title_from_row(const Row& row) {
    RowReader r(row);
    NoteTitle t{r.uuid("id"), r.uuid("board_id"), r.lenient_opt_blob("title"),
                r.text("updated_at")};
    return r.finish(std::move(t));
}

}  // namespace

Result<std::uint64_t> resolve_page_refs(Connection& conn, const Uuid& identity_id,
                                        std::string_view title, const Uuid& note_id) {
    auto changed = execute(conn,
                           "UPDATE block_links SET target_id = ?, link_kind = 'page_ref' "
                           "WHERE link_kind = 'page_ref_unresolved' AND target_kind = 'note' "
                           "AND target_id = ? AND source_block_id IN ("
                           "SELECT bl.id FROM blocks bl JOIN notes n ON n.id = bl.note_id "
                           "JOIN boards b ON b.id = n.board_id WHERE b.identity_id = ?)",
                           note_id, title, identity_id);
    if (!changed) return std::unexpected(changed.error());
    return static_cast<std::uint64_t>(*changed);
}

Result<std::vector<NoteTitle>> fetch_note_titles(Connection& conn, const Uuid& identity_id) {
    return fetch_all(conn,
                     "SELECT n.id, n.board_id, n.title, n.updated_at FROM notes n "
                     "JOIN boards b ON b.id = n.board_id WHERE b.identity_id = ? "
                     "ORDER BY n.updated_at DESC",
                     note_title_from_row, identity_id);
}

}  // namespace kuv::storage
