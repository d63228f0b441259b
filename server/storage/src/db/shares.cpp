/*
 * Stores and queries the grants that share a note with an identity, as rows of note_shares joined
 * where needed to notes and identities. Each function runs one SQL statement on the caller's
 * connection and opens no transaction, so a caller that needs several of them to agree must hold
 * one itself. The row decoders read columns by name, which ties them to the names and aliases in
 * the SELECT texts. Single-row lookups give an empty optional when nothing matches, and database
 * errors travel separately as the unexpected value.
 */
#include "kuv/storage/db/shares.hpp"

#include <sqlite3.h>

#include "done.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/utf8.hpp"
#include "row_columns.hpp"

namespace kuv::storage {
namespace {
using detail::column;

// The preview as text: present only when it holds bytes that are non-empty, valid UTF-8.
std::optional<std::string> snippet_from(const Row& row) {
    int i = row.index("snippet");
    // A missing column gives no preview rather than an error, so a bad preview cannot fail the
    // whole row in shared_note_from_row.
    if (i < 0) return std::nullopt;
    int t = row.type(i);
    // NULL and numbers stop here; sqlite3_column_text would otherwise turn a number into text and
    // show it as a preview.
    if (t != SQLITE_BLOB && t != SQLITE_TEXT) return std::nullopt;
    const void* p = t == SQLITE_BLOB ? sqlite3_column_blob(row.raw(), i)
                                     : static_cast<const void*>(sqlite3_column_text(row.raw(), i));
    // The length is asked for after the pointer, because fetching the value may convert it and
    // change its size.
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(row.raw(), i));
    // SQLite returns a null pointer for a zero-length blob, so both tests are needed before the
    // string is built.
    if (!p || n == 0) return std::nullopt;
    // The bytes are copied because SQLite's pointer is valid only until the statement steps on or
    // is finalized. The explicit length keeps embedded zero bytes.
    std::string s(static_cast<const char*>(p), n);
    if (!platform::is_valid_utf8(s)) return std::nullopt;
    return s;
}

// The one column list behind the INSERT, the SELECT and the decoder. A column added here enters
// all three at once, so the table must already have it.
constexpr auto kNoteShareRow = detail::row_of<NoteShare>(
    column("note_id", &NoteShare::note_id),
    column("owner_identity_id", &NoteShare::owner_identity_id),
    column("shared_with_id", &NoteShare::shared_with_id),
    column("encrypted_dek", &NoteShare::encrypted_dek),
    column("permission", &NoteShare::permission), column("created_at", &NoteShare::created_at));

Result<NoteShare> note_share_from_row(const Row& row) {
    return kNoteShareRow.read(row);
}

Result<SharedNote> shared_note_from_row(const Row& row) {
    RowReader r(row);
    // The values fill SharedNote by position, so their order must follow its fields. The owner's
    // name is optional because the LEFT JOIN yields NULL for an owner with no identities row.
    SharedNote s{r.text("note_id"),
                 r.text("note_type"),
                 r.text("board_id"),
                 r.text("owner_identity_id"),
                 r.opt_text("owner_friendly_name"),
                 r.opt_blob("encrypted_dek"),
                 snippet_from(row)};
    return r.finish(std::move(s));
}

Result<std::string> note_id_from_row(const Row& row) {
    RowReader r(row);
    auto id = r.text("note_id");
    return r.finish(std::move(id));
}

}  // namespace

// Replaces the whole conflicting row instead of updating it: created_at restarts at the current
// time, and an empty encrypted_dek overwrites a key stored earlier. What counts as a conflict is
// decided by the table's uniqueness constraints, not by this statement.
Result<void> upsert_note_share(Connection& conn, std::string_view note_id,
                               std::string_view owner_identity_id, std::string_view shared_with_id,
                               const std::optional<Bytes>& encrypted_dek,
                               std::string_view permission) {
    static const std::string sql = "INSERT OR REPLACE INTO note_shares (" + kNoteShareRow.list() +
                                   ") VALUES (" + kNoteShareRow.marks() + ")";
    // Filled by position as well, with the creation time stored as RFC 3339 text.
    const NoteShare share{
        std::string(note_id),        std::string(owner_identity_id),
        std::string(shared_with_id), encrypted_dek,
        std::string(permission),     platform::format_rfc3339(platform::now_utc())};
    return detail::done(kNoteShareRow.insert(conn, sql, share));
}

Result<std::vector<NoteShare>> fetch_note_shares(Connection& conn, std::string_view note_id) {
    static const std::string sql =
        "SELECT " + kNoteShareRow.list() + " FROM note_shares WHERE note_id = ?";
    // The statement has no ORDER BY, so callers must not rely on the order of the shares.
    return fetch_all(conn, sql, note_share_from_row, note_id);
}

Result<std::vector<SharedNote>> fetch_notes_shared_with(Connection& conn,
                                                        std::string_view shared_with_id) {
    // The inner join drops shares whose note no longer exists, while the left join keeps those
    // whose owner is unknown. The whole note content is selected as the snippet, and snippet_from
    // leaves it out when it is not valid UTF-8.
    return fetch_all(conn,
                     "SELECT ns.note_id, n.note_type, n.board_id, ns.owner_identity_id, "
                     "i.friendly_name AS owner_friendly_name, ns.encrypted_dek, "
                     "n.content AS snippet FROM note_shares ns JOIN notes n ON n.id = ns.note_id "
                     "LEFT JOIN identities i ON i.id = ns.owner_identity_id "
                     "WHERE ns.shared_with_id = ?",
                     shared_note_from_row, shared_with_id);
}

Result<std::vector<std::string>> list_owner_shared_note_ids(Connection& conn,
                                                            std::string_view board_id,
                                                            std::string_view owner_identity_id) {
    // DISTINCT is needed because a note has a row for each recipient: one shared with three
    // identities would otherwise be listed three times.
    return fetch_all(conn,
                     "SELECT DISTINCT ns.note_id FROM note_shares ns JOIN notes n "
                     "ON n.id = ns.note_id WHERE n.board_id = ? AND ns.owner_identity_id = ?",
                     note_id_from_row, board_id, owner_identity_id);
}

Result<void> remove_note_share(Connection& conn, std::string_view note_id,
                               std::string_view shared_with_id) {
    return detail::done(execute(conn,
                                "DELETE FROM note_shares WHERE note_id = ? AND shared_with_id = ?",
                                note_id, shared_with_id));
}

Result<std::set<std::string>> list_recipient_shared_note_ids(Connection& conn,
                                                             std::string_view board_id,
                                                             std::string_view shared_with_id) {
    // No DISTINCT here, since the set built below drops repeated ids.
    auto ids = fetch_all(conn,
                         "SELECT ns.note_id FROM note_shares ns JOIN notes n ON n.id = ns.note_id "
                         "WHERE n.board_id = ? AND ns.shared_with_id = ?",
                         note_id_from_row, board_id, shared_with_id);
    if (!ids) return std::unexpected(ids.error());
    // The strings are moved out of the vector, which is discarded right after.
    return std::set<std::string>(std::make_move_iterator(ids->begin()),
                                 std::make_move_iterator(ids->end()));
}

Result<std::optional<Bytes>> fetch_note_dek(Connection& conn, std::string_view note_id,
                                            std::string_view identity_id) {
    // The result has two optional layers: the outer one says whether a share row exists, the inner
    // one whether its encrypted_dek is NULL.
    auto row = fetch_optional(
        conn, "SELECT encrypted_dek FROM note_shares WHERE note_id = ? AND shared_with_id = ?",
        [](const Row& row) -> Result<std::optional<Bytes>> {
            RowReader r(row);
            auto dek = r.opt_blob("encrypted_dek");
            return r.finish(std::move(dek));
        },
        note_id, identity_id);
    if (!row) return std::unexpected(row.error());
    // Both layers collapse into one empty value, so a caller cannot tell a missing share from a
    // share without a key. fetch_note_share_permission does show whether the row exists.
    if (!*row) return std::optional<Bytes>{};
    return std::move(**row);
}

Result<std::optional<std::string>> fetch_note_share_permission(Connection& conn,
                                                               std::string_view note_id,
                                                               std::string_view identity_id) {
    // Looks only at note_shares, so the owner of a note gets an empty result too unless a share
    // row names them as recipient.
    return fetch_optional(
        conn, "SELECT permission FROM note_shares WHERE note_id = ? AND shared_with_id = ?",
        [](const Row& row) -> Result<std::string> {
            RowReader r(row);
            auto word = r.text("permission");
            return r.finish(std::move(word));
        },
        note_id, identity_id);
}

Result<std::vector<ShareWord>> fetch_note_share_words(Connection& conn, std::string_view note_id) {
    // Permission words are returned as stored, without a check against a set of known words.
    return fetch_all(
        conn, "SELECT shared_with_id, permission FROM note_shares WHERE note_id = ?",
        [](const Row& row) -> Result<ShareWord> {
            RowReader r(row);
            ShareWord w{r.text("shared_with_id"), r.text("permission")};
            return r.finish(std::move(w));
        },
        note_id);
}

Result<std::optional<std::string>> fetch_note_board_id(Connection& conn, std::string_view note_id) {
    // Reads notes rather than note_shares, so it also answers for notes that were never shared; an
    // empty result means there is no such note.
    return fetch_optional(
        conn, "SELECT board_id FROM notes WHERE id = ?",
        [](const Row& row) -> Result<std::string> {
            RowReader r(row);
            auto id = r.text("board_id");
            return r.finish(std::move(id));
        },
        note_id);
}

}  // namespace kuv::storage
