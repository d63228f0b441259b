/*
 * Stores notes and reads them back singly, by a set of ids, as a board's ordered list, or by
 * journal date. kNoteRow describes a full row once for the insert and the reads, and for long
 * boards there are cheaper reads that give only ids, byte counts and places, from which
 * fetch_board_notes_at later loads a stretch. A note on a sealed board is hidden from the reads by
 * id, while the plain board lists do not test for the seal. Blob keys are compared as paths, so a
 * clash is also a key above or below another.
 */
#include "kuv/storage/db/notes.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <type_traits>

#include "blob_key_form.hpp"
#include "block_trees.hpp"
#include "done.hpp"
#include "kuv/platform/time.hpp"
#include "listed_rows.hpp"
#include "removal_owner.hpp"
#include "row_columns.hpp"

namespace kuv::storage {

std::string_view note_type_word(NoteType type) {
    switch (type) {
        case NoteType::Voice:
            return "voice";
        case NoteType::Image:
            return "image";
        case NoteType::Text:
            break;
    }
    // Text leaves the switch and ends here, as would a value outside the enum.
    return "text";
}

// For words from the database: an unknown one reads as Text, so one odd row does not fail a whole
// list. Words from a caller go through parse_note_type, which refuses them.
NoteType note_type_from_stored(std::string_view word) {
    if (word == "voice") return NoteType::Voice;
    if (word == "image") return NoteType::Image;
    return NoteType::Text;
}

// The strict counterpart: the match is exact, so "Voice" or an empty word is an error, and the
// message repeats the word.
std::expected<NoteType, std::string> parse_note_type(std::string_view word) {
    if (word == "text") return NoteType::Text;
    if (word == "voice") return NoteType::Voice;
    if (word == "image") return NoteType::Image;
    return std::unexpected("unknown note_type: " + std::string(word));
}

namespace {
using detail::column;

// The low 32 bits as a signed value, as the columns are kept.
std::int32_t low32(std::int64_t v) {
    // Going through the unsigned type keeps the remainder modulo 2^32 instead of clamping:
    // 4294967301 gives 5, and 4294967295 gives -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// For a nullable column: NULL stays empty and is not turned into 0, and a value is cut to 32 bits
// on reading and widened again on writing.
struct OptLow32 {
    template <class M>
    static M read(RowReader& r, std::string_view col) {
        auto v = r.opt_i64(col);
        if (!v) return std::nullopt;
        return low32(*v);
    }
    static std::optional<std::int64_t> bind(const std::optional<std::int32_t>& v) {
        if (!v) return std::nullopt;
        return static_cast<std::int64_t>(*v);
    }
};

// The columns of migration 8 fall back to their defaults when missing or undecodable.
struct Lenient {
    template <class M>
    static M read(RowReader& r, std::string_view col) {
        // The member's type picks the reader. Everything that is neither a bool nor optional bytes
        // goes to the text reader, so a member of another type needs its own branch here.
        if constexpr (std::is_same_v<M, bool>)
            return r.lenient_flag(col);
        else if constexpr (std::is_same_v<M, std::optional<Bytes>>)
            return r.lenient_opt_blob(col);
        else
            return r.lenient_opt_text(col);
    }
    // Only reading is lenient; a value is written exactly as it stands in the note.
    template <class M>
    static const M& bind(const M& v) {
        return v;
    }
};

// As Lenient, for a number that is not nullable: the fallback comes from lenient_i64, and the
// result is then cut to 32 bits.
struct LenientLow32 {
    template <class M>
    static M read(RowReader& r, std::string_view col) {
        return low32(r.lenient_i64(col));
    }
    static std::int64_t bind(std::int32_t v) { return v; }
};

// Adding a column here changes the insert and the full-row selects together, so the table must
// have it before this code runs. The policy named in angle brackets decides how a column is
// converted; the last four tolerate bad values.
constexpr auto kNoteRow = detail::row_of<Note>(
    column("id", &Note::id),
    column<detail::Words<&note_type_word, &note_type_from_stored>>("note_type", &Note::note_type),
    column("content", &Note::content), column("thumbnail", &Note::thumbnail),
    column<OptLow32>("duration_ms", &Note::duration_ms), column("color", &Note::color),
    column("board_id", &Note::board_id), column("position", &Note::position),
    column("blob_key", &Note::blob_key), column("size", &Note::size),
    column("created_at", &Note::created_at), column("updated_at", &Note::updated_at),
    column<Lenient>("title", &Note::title), column<Lenient>("is_journal", &Note::is_journal),
    column<Lenient>("journal_date", &Note::journal_date),
    column<LenientLow32>("schema_version", &Note::schema_version));

}  // namespace

Result<Note> note_from_row(const Row& row) {
    return kNoteRow.read(row);
}

Result<void> insert_note(Connection& conn, const Note& n) {
    static const std::string sql =
        "INSERT INTO notes (" + kNoteRow.list() + ") VALUES (" + kNoteRow.marks() + ")";
    return detail::done(kNoteRow.insert(conn, sql, n));
}

// A note on a sealed board comes back empty, just like one that does not exist; fetch_sealed_note
// finds those.
Result<std::optional<Note>> fetch_note(Connection& conn, const Uuid& id) {
    static const std::string sql =
        "SELECT " + kNoteRow.list() +
        " FROM notes WHERE id = ? AND " KUV_BOARD_NOT_SEALED("notes.board_id");
    return fetch_optional(conn, sql, note_from_row, id);
}

// The result runs parallel to `ids`: out[k] belongs to ids[k] and stays empty when that note is
// missing or its board is sealed. Empty input gives an empty result without a statement.
Result<std::vector<std::optional<Note>>> fetch_notes(Connection& conn, std::span<const Uuid> ids) {
    // Always kNotesPerRead marks, the unused ones NULL (matching no row): every part shares one
    // cached statement.
    static const std::string sql = [] {
        std::string s = "SELECT " + kNoteRow.list() + " FROM notes WHERE id IN (?";
        for (std::size_t i = 1; i < kNotesPerRead; ++i) s += ",?";
        return s + ") AND " KUV_BOARD_NOT_SEALED("notes.board_id");
    }();
    std::vector<std::optional<Note>> out(ids.size());
    std::vector<Note> found;
    for (std::size_t from = 0; from < ids.size(); from += kNotesPerRead) {
        const auto part = ids.subspan(from, std::min(kNotesPerRead, ids.size() - from));
        auto st = conn.prepare(sql);
        if (!st) return std::unexpected(st.error());
        int i = 1;
        for (const auto& id : part) st->bind(i++, id);
        for (; i <= static_cast<int>(kNotesPerRead); ++i) st->bind(i, std::nullopt);
        found.clear();
        for (;;) {
            auto has = st->step();
            if (!has) return std::unexpected(has.error());
            if (!*has) break;
            auto note = note_from_row(st->row());
            if (!note) return std::unexpected(note.error());
            found.push_back(std::move(*note));
        }
        // SQL promises no order for the rows of an IN list, so they are sorted by id and each
        // requested id is then found by binary search.
        std::ranges::sort(found, {}, &Note::id);
        for (std::size_t k = 0; k < part.size(); ++k) {
            auto at = std::ranges::lower_bound(found, part[k], {}, &Note::id);
            // Copied and not moved, because an id may stand twice in one part and would find the
            // same note again.
            if (at != found.end() && at->id == part[k]) out[from + k] = *at;
        }
    }
    return out;
}

namespace {

// Each row of `columns` of the board's notes in list order, read by `read` and handed to `each`
// (until it returns false, when it returns a bool): the index on (board_id, position) holds
// equal positions in row order, so the order needs no sort. One bad row fails the whole list.
// `args` are bound after the board's id.
template <class Read, class Each, class... Args>
Result<void> for_each_in_list_order(Connection& conn, const std::string& sql, const Uuid& board_id,
                                    Read read, const Each& each, const Args&... args) {
    return for_each_row(conn, sql, read, each, board_id, args...);
}

// Equal positions are allowed; the rowid settles them, which gives each note one definite place.
// The readers of places below depend on exactly this pair, so a change of order must be made there
// as well.
constexpr std::string_view kListOrder =
    " FROM notes WHERE board_id = ? ORDER BY position ASC, rowid ASC";

// A note's bytes of variable size, as ListedNote counts them: its blobs by their length (which
// SQLite reads without their content), its texts by their bytes.
constexpr std::string_view kNoteBytes =
    "LENGTH(content) + IFNULL(LENGTH(thumbnail), 0) + IFNULL(LENGTH(title), 0) + "
    "LENGTH(CAST(color AS BLOB)) + LENGTH(CAST(blob_key AS BLOB)) + "
    "IFNULL(LENGTH(CAST(journal_date AS BLOB)), 0)";

}  // namespace

// Hands over one note at a time, so a long board need not be in memory at once. The callback
// returns nothing and therefore cannot stop the walk.
Result<void> for_each_board_note(Connection& conn, const Uuid& board_id,
                                 const std::function<void(Note&&)>& each) {
    static const std::string sql = "SELECT " + kNoteRow.list() + std::string(kListOrder);
    return for_each_in_list_order(conn, sql, board_id, note_from_row, each);
}

// The same sum as kNoteBytes, for a note already loaded; the two must count the same members.
// Content of 10 bytes, a title of 4, the color "red" and a blob key of 5 give 22, with the absent
// thumbnail and journal date adding 0. For text, size() counts bytes, which is why the SQL casts
// text to BLOB before LENGTH.
std::size_t listed_bytes(const Note& note) {
    auto size_of = [](const auto& member) -> std::size_t { return member ? member->size() : 0; };
    return note.content.size() + size_of(note.thumbnail) + size_of(note.title) + note.color.size() +
           note.blob_key.size() + size_of(note.journal_date);
}

// Lists the whole board by id and size without loading any content.
Result<void> list_board_notes(Connection& conn, const Uuid& board_id, const ListedSink& add) {
    static const std::string sql =
        "SELECT id, " + std::string(kNoteBytes) + " AS bytes" + std::string(kListOrder);
    return for_each_in_list_order(conn, sql, board_id, detail::listed_row_from_row,
                                  [&](ListedRow&& r) { add(r); });
}

// Gives full notes until `row` refuses one, then the rest as ids, the refused note first. With
// five notes and a refusal at the third, `taken` is 2, the second statement skips two rows, and
// `id` gets notes three, four and five. The offset is a count of rows, so it fits only while both
// statements see the same notes.
Result<void> for_each_board_note_then_id(Connection& conn, const Uuid& board_id,
                                         const std::function<bool(Note&)>& row,
                                         const std::function<void(const ListedNote&)>& id) {
    static const std::string rows_sql = "SELECT " + kNoteRow.list() + std::string(kListOrder);
    std::int64_t taken = 0;
    bool left = false;
    auto rows = for_each_in_list_order(conn, rows_sql, board_id, note_from_row, [&](Note&& n) {
        if (row(n)) {
            ++taken;
            return true;
        }
        // Tells a refusal from the natural end of the list: both end the walk without an error.
        left = true;
        return false;
    });
    // After an error, or when every note was accepted, no ids are left to give.
    if (!rows || !left) return rows;
    // The rest as ids, bytes and places alone: the index steps past the notes before them
    // without reading rows.
    static const std::string ids_sql = "SELECT id, position, rowid AS written, " +
                                       std::string(kNoteBytes) + " AS bytes" +
                                       std::string(kListOrder) + " LIMIT -1 OFFSET ?";
    // SQLite takes OFFSET only after a LIMIT, and -1 means no limit. `taken` is bound after the
    // board's id, to the mark of the offset.
    return for_each_in_list_order(
        conn, ids_sql, board_id,
        [](const Row& r) -> Result<ListedNote> {
            RowReader reader(r);  // in select order, each column where it is looked for first
            const Uuid id = reader.uuid("id");
            const NotePlace place{reader.i32("position"), reader.i64("written")};
            ListedNote v{id, reader.i64("bytes"), place};
            return reader.finish(std::move(v));
        },
        [&](const ListedNote& v) { id(v); }, taken);
}

// Loads the listed notes of one stretch, from `from` up to but not including `to`, and puts each
// at the index of its id. Pairs compare by position first and rowid second: from (3, 17) on, (3,
// 16) is left out while (3, 17) and (4, 2) are in. What the stretch does not yield is looked up by
// id afterwards, so notes moved within the board since the list was made are still found.
Result<std::vector<std::optional<Note>>> fetch_board_notes_at(Connection& conn,
                                                              const Uuid& board_id,
                                                              std::span<const Uuid> ids,
                                                              const NotePlace& from,
                                                              const std::optional<NotePlace>& to) {
    // No place lies past the largest position (a 32-bit value): an open end is that one.
    static const std::string sql =
        "SELECT " + kNoteRow.list() +
        " FROM notes WHERE board_id = ?1 AND (position, rowid) >= (?2, ?3) AND "
        "(position, rowid) < (?4, ?5) AND " KUV_BOARD_NOT_SEALED("?1") " ORDER BY position ASC, "
        "rowid ASC";
    constexpr NotePlace kEnd{std::numeric_limits<std::int32_t>::max(),
                             std::numeric_limits<std::int64_t>::max()};
    const NotePlace& end = to ? *to : kEnd;
    std::vector<std::optional<Note>> out(ids.size());
    std::size_t found = 0;
    std::size_t next = 0;  // where the next row is looked for first: rows come in the ids' order
    std::vector<std::pair<Uuid, std::size_t>> by_id;  // made once a row comes out of that order
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    st->bind_all(board_id, from.position, from.written, end.position, end.written);
    // Stops once each id has its note, so rows added behind the last one are not read.
    while (found < ids.size()) {
        auto has = st->step();
        if (!has) return std::unexpected(has.error());
        if (!*has) break;
        auto note = note_from_row(st->row());
        if (!note) return std::unexpected(note.error());
        // The usual case costs one comparison per row. For ids A, B, C and rows A, X, C: A fits
        // index 0, X is not listed and is skipped, C is not ids[1] and is found through by_id at
        // index 2. B is left for the read by id.
        std::size_t at = next;
        if (at >= ids.size() || ids[at] != note->id) {
            // Moved here since, or added since: only a listed note is given, once.
            if (by_id.empty()) {
                for (std::size_t k = 0; k < ids.size(); ++k) by_id.emplace_back(ids[k], k);
                std::ranges::sort(by_id);
            }
            // The pairs are sorted by id and then index, so searching with index 0 lands on the
            // first place of the id. An id listed twice has its second place filled by the later
            // read.
            auto it = std::ranges::lower_bound(by_id, std::pair{note->id, std::size_t{0}});
            if (it == by_id.end() || it->first != note->id || out[it->second]) continue;
            at = it->second;
        }
        out[at] = std::move(*note);
        ++found;
        // The search goes on behind the note just placed, so after a single moved or missing note
        // the following rows match directly again.
        next = at + 1;
    }
    if (found == ids.size()) return out;
    // Those moved out of the stretch, to another board, or gone: by id.
    std::vector<Uuid> missing;
    // Keeps the index in `ids` for each missing id, since fetch_notes answers in the order of
    // `missing`.
    std::vector<std::size_t> where;
    for (std::size_t k = 0; k < ids.size(); ++k)
        if (!out[k]) {
            missing.push_back(ids[k]);
            where.push_back(k);
        }
    auto rows = fetch_notes(conn, missing);
    if (!rows) return std::unexpected(rows.error());
    // fetch_notes looks on all unsealed boards, so the board is tested here: a note that has moved
    // to another board stays empty.
    for (std::size_t k = 0; k < where.size(); ++k)
        if ((*rows)[k] && (*rows)[k]->board_id == board_id) out[where[k]] = std::move((*rows)[k]);
    return out;
}

Result<std::int64_t> count_board_notes(Connection& conn, const Uuid& board_id) {
    static const std::string sql = "SELECT COUNT(*) FROM notes WHERE board_id = ?";
    return detail::fetch_count(conn, sql, board_id);
}

// The whole board in memory at once. If a row fails, the notes collected before it are dropped and
// only the error is returned.
Result<std::vector<Note>> fetch_board_notes(Connection& conn, const Uuid& board_id) {
    std::vector<Note> out;
    auto r = for_each_board_note(conn, board_id, [&](Note&& n) { out.push_back(std::move(n)); });
    if (!r) return std::unexpected(r.error());
    return out;
}

// The block trees and the note go in one transaction, so a failure between the two deletes leaves
// both in place. An id without a note deletes nothing and still succeeds.
Result<void> remove_note(Connection& conn, const Uuid& id) {
    auto tx = Transaction::begin_or_join(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = detail::remove_block_trees(conn, KUV_BLOCK_TREES_OF_NOTES("SELECT ?"), id); !r)
        return r;
    if (auto r = execute(conn, "DELETE FROM notes WHERE id = ?", id); !r)
        return std::unexpected(r.error());
    return tx->commit();
}

namespace {

// Keys compare with "/" for "\". A clash is the key itself or one of its ancestors (the text
// before each "/"), or a key below it: a range of text holds exactly the keys below a key K, those
// from "K/" up to, not including, "K0" ("0" follows "/" in byte order). Both shapes are lookups in
// the index over the slashed key. Runs `SELECT <what> FROM notes WHERE id <> ? AND <clash> AND
// <which>` with `each` on every row.
Result<void> for_each_blob_key_clash(Connection& conn, std::string_view what,
                                     std::string_view which, std::string_view key,
                                     const std::optional<Uuid>& except,
                                     const std::function<Result<void>(const Row&)>& each) {
    // The key "a\b\c" becomes "a/b/c". It clashes with "a/b/c", "a" and "a/b", and with keys in
    // the range from "a/b/c/" up to "a/b/c0", such as "a/b/c/d". "a/b/cd" lies outside, because
    // "d" sorts after "0".
    std::string k(key);
    std::replace(k.begin(), k.end(), '\\', '/');
    // These are views into `k`, so `k` must stay unchanged until the statement is done.
    std::vector<std::string_view> same_or_above{k};
    for (std::size_t i = 0; i < k.size(); ++i)
        if (k[i] == '/') same_or_above.push_back(std::string_view(k).substr(0, i));
    // The number of marks grows with the depth of the key, so the statement is built for each
    // call. `what` and `which` become part of the SQL itself and must be fixed fragments; keys and
    // ids are bound.
    std::string sql = "SELECT " + std::string(what) +
                      " FROM notes WHERE id <> ? AND (" KUV_SLASHED_BLOB_KEY " IN (?";
    for (std::size_t i = 1; i < same_or_above.size(); ++i) sql += ", ?";
    sql += ") OR (" KUV_SLASHED_BLOB_KEY " >= ? AND " KUV_SLASHED_BLOB_KEY " < ?)) AND ";
    sql += which;
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    int i = 1;
    // With no note to leave out, a text is bound and not NULL: "id <> NULL" is true for no row,
    // and no clash would ever be found.
    st->bind(i++, except ? except->to_string() : std::string());
    for (auto v : same_or_above) st->bind(i++, v);
    st->bind(i++, k + "/");
    st->bind(i++, k + "0");
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(has.error());
        if (!*has) return {};
        // An error from the callback ends the walk and becomes the result.
        if (auto r = each(st->row()); !r) return r;
    }
}

}  // namespace

// Counts clashes on unsealed boards only; 0 means that no such note stands in the way. `except` is
// for a note that is to keep or change its own key, which would otherwise clash with itself.
Result<std::int64_t> count_blob_key_clashes(Connection& conn, std::string_view key,
                                            const std::optional<Uuid>& except) {
    std::int64_t n = 0;
    auto counted = for_each_blob_key_clash(conn, "COUNT(*)", KUV_BOARD_NOT_SEALED("notes.board_id"),
                                           key, except, [&](const Row& row) -> Result<void> {
                                               auto c = first_i64(row);
                                               if (!c) return std::unexpected(c.error());
                                               // COUNT(*) yields one row, so this runs once and
                                               // assigns instead of adding.
                                               n = *c;
                                               return {};
                                           });
    if (!counted) return std::unexpected(counted.error());
    return n;
}

// The other half of count_blob_key_clashes: clashes with notes on sealed boards. The keys come
// back as stored, with any "\" still in them, since the selected column is the plain one.
Result<std::vector<std::string>> fetch_sealed_blob_key_clashes(Connection& conn,
                                                               std::string_view key) {
    std::vector<std::string> keys;
    auto fetched = for_each_blob_key_clash(conn, "blob_key", KUV_BOARD_SEALED("notes.board_id"),
                                           key, std::nullopt, [&](const Row& row) -> Result<void> {
                                               auto k = first_text(row);
                                               if (!k) return std::unexpected(k.error());
                                               keys.push_back(std::move(*k));
                                               return {};
                                           });
    if (!fetched) return std::unexpected(fetched.error());
    return keys;
}

// Reads just the time and the key, so a note's content is not loaded for them.
Result<std::optional<NoteKey>> fetch_note_key(Connection& conn, const Uuid& id) {
    static const std::string sql =
        "SELECT created_at, blob_key FROM notes WHERE id = ? AND " KUV_BOARD_NOT_SEALED(
            "notes.board_id");
    return fetch_optional(
        conn, sql,
        [](const Row& row) -> Result<NoteKey> {
            RowReader r(row);
            NoteKey k{r.time("created_at"), r.text("blob_key")};
            // The readers give plain values even after a failure; finish() is what turns a failed
            // column into an error.
            return r.finish(std::move(k));
        },
        id);
}

// The mirror of fetch_note, for work on boards that are being removed: it finds only notes whose
// board is sealed.
Result<std::optional<Note>> fetch_sealed_note(Connection& conn, const Uuid& id) {
    static const std::string sql =
        "SELECT " + kNoteRow.list() +
        " FROM notes WHERE id = ? AND " KUV_BOARD_SEALED("notes.board_id");
    return fetch_optional(conn, sql, note_from_row, id);
}

// Moves this note alone and shifts no others; if two notes then share a position, the older rowid
// comes first. As with the other setters here, updated_at is stamped in the same statement, and an
// unknown id counts as success because done() drops the number of rows.
Result<void> update_note_position(Connection& conn, std::int32_t position, const Uuid& id) {
    return detail::done(execute(conn, "UPDATE notes SET position = ?, updated_at = ? WHERE id = ?",
                                position, platform::now_utc(), id));
}

Result<void> update_note_color(Connection& conn, std::string_view color, const Uuid& id) {
    return detail::done(execute(conn, "UPDATE notes SET color = ?, updated_at = ? WHERE id = ?",
                                color, platform::now_utc(), id));
}

Result<void> update_note_content(Connection& conn, platform::ByteView content, const Uuid& id) {
    return detail::done(execute(conn, "UPDATE notes SET content = ?, updated_at = ? WHERE id = ?",
                                content, platform::now_utc(), id));
}

// An empty optional writes NULL and so removes the title.
Result<void> update_note_title(Connection& conn, const std::optional<Bytes>& title,
                               const Uuid& id) {
    return detail::done(execute(conn, "UPDATE notes SET title = ?, updated_at = ? WHERE id = ?",
                                title, platform::now_utc(), id));
}

// Finds text notes still at schema version 0. Once update_note_schema_version stores another
// version, a note no longer appears here, so a conversion that was broken off can be resumed by
// asking again. The test is on the stored word "text": an unknown word, though it reads as Text,
// is not matched.
Result<std::vector<Uuid>> fetch_legacy_text_note_ids(Connection& conn, const Uuid& identity_id) {
    // The id must be text, but one that is not a UUID only drops its own row.
    auto rows = fetch_all(
        conn,
        "SELECT n.id FROM notes n JOIN boards b ON b.id = n.board_id "
        "WHERE b.identity_id = ? AND n.note_type = 'text' AND n.schema_version = 0",
        [](const Row& row) -> Result<std::optional<Uuid>> {
            RowReader r(row);
            auto text = r.text("id");
            // Tested before parsing, so a column that cannot be read as text fails the call, while
            // text that is no UUID gives an empty entry that the loop below leaves out.
            if (!r.ok()) return std::unexpected(r.error());
            return Uuid::parse(text);
        },
        identity_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<Uuid> ids;
    for (const auto& id : *rows)
        if (id) ids.push_back(*id);
    return ids;
}

Result<void> update_note_schema_version(Connection& conn, std::int32_t schema_version,
                                        const Uuid& id) {
    return detail::done(
        execute(conn, "UPDATE notes SET schema_version = ?, updated_at = ? WHERE id = ?",
                static_cast<std::int64_t>(schema_version), platform::now_utc(), id));
}

// A note knows only its board, so the owner is reached through boards. Both tables have an id,
// hence the alias on the column list. The date is compared as exact text and must have the form in
// which it was stored.
Result<std::optional<Note>> find_journal_note(Connection& conn, const Uuid& identity_id,
                                              std::string_view date) {
    static const std::string sql = "SELECT " + kNoteRow.list("n") +
                                   " FROM notes n JOIN boards b ON b.id = n.board_id "
                                   "WHERE b.identity_id = ? AND n.journal_date = ? LIMIT 1";
    return fetch_optional(conn, sql, note_from_row, identity_id, date);
}

// `since` limits when the note was created, not the day it is about, and includes that moment
// itself: with `since` on the 10th, a note for the 1st written on the 12th is returned. The order
// follows the journal date, latest day first.
Result<std::vector<Note>> fetch_journal_notes(Connection& conn, const Uuid& identity_id,
                                              Timestamp since) {
    static const std::string sql = "SELECT " + kNoteRow.list("n") +
                                   " FROM notes n JOIN boards b ON b.id = n.board_id "
                                   "WHERE b.identity_id = ? AND n.is_journal = 1 "
                                   "AND n.journal_date IS NOT NULL AND n.created_at >= ? "
                                   "ORDER BY n.journal_date DESC";
    return fetch_all(conn, sql, note_from_row, identity_id, since);
}

}  // namespace kuv::storage
