/*
 * Keeps the links that lead out of a block and answers which blocks point at a given target.
 * Writing replaces the whole set of one source block in a transaction; the backlink queries read
 * the same rows from the target's side and join blocks to learn the source's note. Link and target
 * kinds are enums in memory and words in the database, converted through two tables. The target id
 * is text, so tags fit in the same column as note and block ids.
 */
#include "kuv/storage/db/block_links.hpp"

#include <array>

#include "listed_rows.hpp"

namespace kuv::storage {
namespace {

// These words are stored in rows, so changing one leaves existing rows unmatched. The first entry
// doubles as the fallback of word_of and value_of, which makes the order matter too.
constexpr std::array<std::pair<TargetKind, std::string_view>, 3> kTargetKindWords{{
    {TargetKind::Note, "note"},
    {TargetKind::Block, "block"},
    {TargetKind::Tag, "tag"},
}};

// PageRef stands first and is therefore what an unrecognised link kind reads as.
constexpr std::array<std::pair<LinkKind, std::string_view>, 5> kLinkKindWords{{
    {LinkKind::PageRef, "page_ref"},
    {LinkKind::PageRefUnresolved, "page_ref_unresolved"},
    {LinkKind::BlockRef, "block_ref"},
    {LinkKind::BlockEmbed, "block_embed"},
    {LinkKind::Tag, "tag"},
}};

// A value without an entry gets the first word instead of an error. A new enumerator therefore
// needs its table entry before it is written, or it is stored as "note" or "page_ref" and cannot
// be told apart later.
template <class E, std::size_t N>
std::string_view word_of(const std::array<std::pair<E, std::string_view>, N>& table, E v) {
    for (const auto& [value, word] : table)
        if (value == v) return word;
    return table.front().second;
}

// The inverse of word_of, with the same fallback. For example, "embed" matches none of the five
// link words, so the scan runs out and returns LinkKind::PageRef; a row with an unknown word is
// thus read without an error.
template <class E, std::size_t N>
E value_of(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view w) {
    for (const auto& [value, word] : table)
        if (word == w) return value;
    return table.front().first;
}

}  // namespace

std::string_view target_kind_word(TargetKind k) {
    return word_of(kTargetKindWords, k);
}
std::string_view link_kind_word(LinkKind k) {
    return word_of(kLinkKindWords, k);
}
TargetKind target_kind_from_word(std::string_view word) {
    return value_of(kTargetKindWords, word);
}
LinkKind link_kind_from_word(std::string_view word) {
    return value_of(kLinkKindWords, word);
}

// The getters return plain values, so the outcome of the reads is known only from finish, which
// has to come last.
Result<BlockLink> block_link_from_row(const Row& row) {
    RowReader r(row);
    BlockLink l;
    l.id = r.uuid("id");
    l.source_block_id = r.uuid("source_block_id");
    l.target_kind = target_kind_from_word(r.text("target_kind"));
    l.link_kind = link_kind_from_word(r.text("link_kind"));
    l.created_at = r.time("created_at");
    l.target_id = r.text("target_id");
    return r.finish(std::move(l));
}

Result<void> replace_block_links(Connection& conn, const Uuid& source_block_id,
                                 const std::vector<BlockLink>& links) {
    // Immediate: the write lock is taken at BEGIN, so a busy database is waited for there rather
    // than failing half-way. The transaction rolls back on every early return below, before the
    // connection goes back to the conn, so the old set of links stays whole.
    auto tx = Transaction::begin_or_join(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(tx.error());
    // The delete runs before the inserts, so an empty vector simply clears the block's links.
    if (auto r =
            execute(conn, "DELETE FROM block_links WHERE source_block_id = ?", source_block_id);
        !r)
        return std::unexpected(r.error());
    for (const auto& link : links) {
        // The source comes from the argument and not from link.source_block_id, so the new rows
        // belong to the very block that was just cleared. The id and created_at are stored as the
        // caller set them.
        auto r = execute(conn,
                         "INSERT INTO block_links (id, source_block_id, target_kind, target_id, "
                         "link_kind, created_at)\n                 VALUES (?,?,?,?,?,?)",
                         link.id, source_block_id, target_kind_word(link.target_kind),
                         link.target_id, link_kind_word(link.link_kind), link.created_at);
        if (!r) return std::unexpected(r.error());
    }
    return tx->commit();
}

namespace {

// Reads columns by name, so both statements that use it, the one built on kBacklinkColumns and the
// one in fetch_backlinks_by_id, must yield these four names. The note_id comes from the joined
// block, not from the link.
Result<Backlink> backlink_from_row(const Row& row) {
    RowReader r(row);
    Backlink b;
    b.id = r.uuid("id");
    b.source_block_id = r.uuid("source_block_id");
    b.source_note_id = r.uuid("note_id");
    b.link_kind = link_kind_from_word(r.text("link_kind"));
    return r.finish(std::move(b));
}

// The inner join leaves out a link whose source block has no row. count_backlinks reads
// block_links alone, so its number matches the rows listed here only while the source blocks
// exist.
constexpr std::string_view kBacklinkColumns =
    "SELECT bl.id, bl.source_block_id, bk.note_id, bl.link_kind\n"
    "               FROM block_links bl\n"
    "               JOIN blocks bk ON bk.id = bl.source_block_id\n";

// The links are read through the target index in the order they have always come out (the
// join looks each source block up by its key), so ties in created_at keep their order.
Result<void> for_each_backlink(Connection& conn, std::string_view target_kind,
                               const Uuid& target_id, const BacklinkSink& each) {
    // The kind is bound as a parameter, so note and block lookups share one SQL text, which is the
    // key of the connection's statement cache.
    static const std::string sql = std::string(kBacklinkColumns) +
                                   "              WHERE bl.target_kind = ? AND bl.target_id = ?\n"
                                   "              ORDER BY bl.created_at ASC";
    return for_each_row(conn, sql, backlink_from_row, each, target_kind, target_id);
}

Result<Uuid> source_block_id_from_row(const Row& row) {
    RowReader r(row);
    Uuid id = r.uuid("source_block_id");
    return r.finish(std::move(id));
}

}  // namespace

// The literal here and in the note variant must equal the words in kTargetKindWords, since those
// are what replace_block_links stores.
Result<void> for_each_block_backlink(Connection& conn, const Uuid& block_id,
                                     const BacklinkSink& each) {
    return for_each_backlink(conn, "block", block_id, each);
}

Result<void> for_each_note_backlink(Connection& conn, const Uuid& note_id,
                                    const BacklinkSink& each) {
    return for_each_backlink(conn, "note", note_id, each);
}

// Takes the stored word itself, not the enum; a word that no row carries counts as 0.
Result<std::int64_t> count_backlinks(Connection& conn, std::string_view target_kind,
                                     const Uuid& target_id) {
    auto n = fetch_optional(
        conn, "SELECT COUNT(*) FROM block_links WHERE target_kind = ? AND target_id = ?", first_i64,
        target_kind, target_id);
    if (!n) return std::unexpected(n.error());
    return n->value_or(0);  // an aggregate always yields its one row
}

Result<std::vector<Backlink>> fetch_backlinks_by_id(Connection& conn, std::span<const Uuid> ids) {
    // CROSS JOIN keeps the links outside, looked up by their key: the planner would otherwise
    // walk the blocks and test each one's links against the ids.
    static const std::string select =
        "SELECT bl.id, bl.source_block_id, bk.note_id, bl.link_kind FROM block_links bl "
        "CROSS JOIN blocks bk ON bk.id = bl.source_block_id WHERE bl.id IN (";
    return detail::fetch_rows_by_id(conn, select, ids, backlink_from_row);
}

// A block can hold several links to one tag, and DISTINCT returns it once. The joins climb from
// block to note to board because the identity is recorded on the board.
Result<std::vector<Uuid>> fetch_tag_source_block_ids(Connection& conn, std::string_view tag,
                                                     const Uuid& identity_id) {
    return fetch_all(conn,
                     "SELECT DISTINCT bl.source_block_id\n"
                     "               FROM block_links bl\n"
                     "               JOIN blocks bk ON bk.id = bl.source_block_id\n"
                     "               JOIN notes  n  ON n.id  = bk.note_id\n"
                     "               JOIN boards b  ON b.id  = n.board_id\n"
                     "              WHERE bl.target_kind = 'tag' AND bl.target_id = ? AND "
                     "b.identity_id = ?",
                     source_block_id_from_row, tag, identity_id);
}

// Matches the tag across the boards of all identities, without the ownership joins of
// fetch_tag_source_block_ids.
Result<std::vector<Uuid>> fetch_tag_block_ids(Connection& conn, std::string_view tag) {
    return fetch_all(conn,
                     "SELECT DISTINCT source_block_id FROM block_links "
                     "WHERE target_kind = 'tag' AND target_id = ?",
                     source_block_id_from_row, tag);
}

}  // namespace kuv::storage
