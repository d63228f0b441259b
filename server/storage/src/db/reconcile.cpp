/*
 * Points unresolved page links at a note by its title, and reads an identity's note titles in two
 * stages: a listing of ids and title lengths passed row by row to a sink, then the titles
 * themselves for chosen ids. Ownership runs through the note's board throughout, so a note counts
 * as the identity's only while its board does.
 */
#include "kuv/storage/db/reconcile.hpp"

#include <utility>

#include "done.hpp"
#include "listed_rows.hpp"

namespace kuv::storage {
namespace {

// The notes of the identity's boards, bound as the one argument.
constexpr std::string_view kIdentityNotes =
    " FROM notes n JOIN boards b ON b.id = n.board_id WHERE b.identity_id = ?";

Result<std::pair<NoteTitle, std::string>> owned_title_from_row(const Row& row) {
    RowReader r(row);
    NoteTitle t{r.uuid("id"), r.uuid("board_id"), r.lenient_opt_blob("title"),
                r.text("updated_at")};
    std::string owner = r.text("owner");
    return r.finish(std::pair{std::move(t), std::move(owner)});
}

}  // namespace

Result<std::uint64_t> resolve_page_refs(Connection& conn, const Uuid& identity_id,
                                        std::string_view title, const Uuid& note_id) {
    // An unresolved link holds the title in target_id, so that column is matched against `title`
    // and then overwritten with the note's id. The kind changes in the same statement, so a
    // repeated call passes over links already resolved. Links from other identities' blocks keep
    // waiting, even under the same title.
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

Result<std::int64_t> count_note_titles(Connection& conn, const Uuid& identity_id) {
    static const std::string sql = "SELECT COUNT(*)" + std::string(kIdentityNotes);
    return detail::fetch_count(conn, sql, identity_id);
}

Result<void> list_note_titles(Connection& conn, const Uuid& identity_id, const ListedSink& add) {
    // LENGTH of a null title is NULL, which IFNULL turns into 0, so untitled notes are still
    // listed.
    static const std::string sql = "SELECT n.id, IFNULL(LENGTH(n.title), 0) AS bytes" +
                                   std::string(kIdentityNotes) + " ORDER BY n.updated_at DESC";
    return for_each_row(conn, sql, detail::listed_row_from_row, add, identity_id);
}

// The result can be shorter than `ids`, so match entries by their id and not by position: of three
// ids, one now under another identity, two titles come back.
Result<std::vector<NoteTitle>> fetch_note_titles_by_id(Connection& conn, const Uuid& identity_id,
                                                       std::span<const Uuid> ids) {
    // This lookup filters by id alone; the owner column is what lets the loop below drop foreign
    // rows.
    auto rows = detail::fetch_rows_by_id(
        conn,
        "SELECT n.id, n.board_id, n.title, n.updated_at, b.identity_id AS owner FROM notes n "
        "JOIN boards b ON b.id = n.board_id WHERE n.id IN (",
        ids, owned_title_from_row);
    if (!rows) return std::unexpected(rows.error());
    // A note moved to another identity's board, or whose board was deleted, since the listing.
    const std::string me = identity_id.to_string();
    std::vector<NoteTitle> out;
    out.reserve(rows->size());
    for (auto& [title, owner] : *rows)
        if (owner == me) out.push_back(std::move(title));
    return out;
}

}  // namespace kuv::storage
