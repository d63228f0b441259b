/*
 * Reads, edits, moves and removes the blocks that make up a note's outline. A block's place is its
 * parent (none at the top level) and a fractional position among its siblings. The position
 * queries and block_is_within supply what a move needs to know, and set_block_parent_position then
 * writes the new place without checks of its own. Rows pass through kBlockRow in both directions,
 * and removal goes through the generation-by-generation delete of block_trees.
 */
#include "kuv/storage/db/blocks.hpp"

#include <array>

#include "block_trees.hpp"
#include "done.hpp"
#include "listed_rows.hpp"
#include "removal_owner.hpp"
#include "row_columns.hpp"

namespace kuv::storage {
namespace {
using detail::done;

// Both directions of the mapping search this table. The words are stored in blocks and in
// block_versions, so changing one makes the rows already written with it read as Text. A new type
// needs an entry here and a larger array size; without the entry it is written as "text" and its
// type is lost on the next read.
constexpr std::array<std::pair<BlockType, std::string_view>, 7> kBlockTypeWords{{
    {BlockType::Text, "text"},
    {BlockType::Heading, "heading"},
    {BlockType::Todo, "todo"},
    {BlockType::Quote, "quote"},
    {BlockType::Code, "code"},
    {BlockType::Embed, "embed"},
    {BlockType::Divider, "divider"},
}};

}  // namespace

std::string_view block_type_word(BlockType t) {
    for (const auto& [type, word] : kBlockTypeWords)
        if (type == t) return word;
    return "text";
}

// An unknown word reads as Text instead of failing the row. The stored word stays as it is until
// the block is next written with the type read here.
BlockType block_type_from_word(std::string_view word) {
    for (const auto& [type, w] : kBlockTypeWords)
        if (w == word) return type;
    return BlockType::Text;
}

namespace {
using detail::column;

// A parent that does not read as a UUID leaves the block at the top level rather than failing
// the note's whole block list.
struct LenientParent : detail::Plain {
    // Only reading is replaced; the rest of the column's handling comes from detail::Plain. M is
    // the field's own type, so nullopt stands for both a missing parent and an unreadable one.
    template <class M>
    static M read(RowReader& r, std::string_view col) {
        if (auto p = r.lenient_opt_text(col)) return Uuid::parse(*p);
        return std::nullopt;
    }
};

constexpr auto kBlockRow = detail::row_of<Block>(
    column("id", &Block::id), column("note_id", &Block::note_id),
    column<LenientParent>("parent_block_id", &Block::parent_block_id),
    column<detail::Words<&block_type_word, &block_type_from_word>>("block_type",
                                                                   &Block::block_type),
    column("created_at", &Block::created_at), column("updated_at", &Block::updated_at),
    column("collapsed", &Block::collapsed), column("position", &Block::position),
    column("content", &Block::content), column("metadata", &Block::metadata));

}  // namespace

Result<Block> block_from_row(const Row& row) {
    return kBlockRow.read(row);
}

Result<void> insert_block(Connection& conn, const Block& block) {
    static const std::string sql =
        "INSERT INTO blocks (" + kBlockRow.list() + ") VALUES (" + kBlockRow.marks() + ")";
    return done(kBlockRow.insert(conn, sql, block));
}

// A block whose note does not meet the KUV_NOTE_NOT_SEALED condition comes back as an empty
// optional, just like an unknown id. The condition belongs to this query; the list queries below
// select by note or by id alone.
Result<std::optional<Block>> fetch_block(Connection& conn, const Uuid& id) {
    return fetch_optional(
        conn, "SELECT * FROM blocks WHERE id = ? AND " KUV_NOTE_NOT_SEALED("blocks.note_id"),
        block_from_row, id);
}

namespace {

// The outline's order: top-level blocks first, then children grouped by parent id text, each
// group by position.
constexpr std::string_view kOutlineOrder =
    " FROM blocks WHERE note_id = ? ORDER BY COALESCE(parent_block_id,''), position ASC";
// IFNULL keeps a block without metadata from getting a NULL size: content of length 300 and NULL
// metadata give 300.
constexpr std::string_view kBlockBytes = "LENGTH(content) + IFNULL(LENGTH(metadata), 0) AS bytes";

}  // namespace

// Apart from the top level, a parent need not come before its children, because groups are sorted
// by parent id. If a1 lies under f0 and c3 under a1, c3 (group a1) comes before a1 (group f0), so
// a tree must not be built on the assumption that the parent has been seen.
Result<std::vector<Block>> fetch_note_blocks(Connection& conn, const Uuid& note_id) {
    static const std::string sql = "SELECT *" + std::string(kOutlineOrder);
    return fetch_all(conn, sql, block_from_row, note_id);
}

Result<std::int64_t> count_note_blocks(Connection& conn, const Uuid& note_id) {
    static const std::string sql = "SELECT COUNT(*) FROM blocks WHERE note_id = ?";
    return detail::fetch_count(conn, sql, note_id);
}

Result<void> list_note_blocks(Connection& conn, const Uuid& note_id, const ListedSink& add) {
    static const std::string sql =
        "SELECT id, " + std::string(kBlockBytes) + std::string(kOutlineOrder);
    return for_each_row(conn, sql, detail::listed_row_from_row, add, note_id);
}

Result<std::vector<Block>> fetch_blocks_by_id(Connection& conn, std::span<const Uuid> ids) {
    static const std::string select = "SELECT " + kBlockRow.list() + " FROM blocks WHERE id IN (";
    return detail::fetch_rows_by_id(conn, select, ids, block_from_row);
}

// Content, metadata and type are replaced together: passing no metadata does not keep the old
// value. The block's place in the outline stays untouched.
Result<void> update_block_content(Connection& conn, const Uuid& id, platform::ByteView content,
                                  const std::optional<Bytes>& metadata, BlockType block_type) {
    auto now = platform::now_utc();
    return done(execute(
        conn,
        "UPDATE blocks SET content = ?, metadata = ?, block_type = ?, updated_at = ? WHERE id = ?",
        content, metadata, block_type_word(block_type), now, id));
}

// Nothing here stops a block from being placed under itself or one of its descendants;
// block_is_within, asked with the new parent as candidate, tells beforehand. The note_id is not
// changed either, so the parent has to belong to the same note.
Result<void> set_block_parent_position(Connection& conn, const Uuid& id,
                                       const std::optional<Uuid>& parent, double position) {
    auto now = platform::now_utc();
    return done(execute(
        conn, "UPDATE blocks SET parent_block_id = ?, position = ?, updated_at = ? WHERE id = ?",
        parent, position, now, id));
}

// Leaves updated_at alone, unlike the two updates above, so folding a block does not make it look
// edited.
Result<void> update_block_collapsed(Connection& conn, bool collapsed, const Uuid& id) {
    return done(execute(conn, "UPDATE blocks SET collapsed = ? WHERE id = ?", collapsed, id));
}

// For A with child B and grandchild C the walk yields depths 0, 1 and 2, and C is deleted first.
// The id is bound twice, as the start and as the block to leave out. Leaving out that one is
// enough: a block has a single parent, so a loop reached from the start must pass through the
// start.
Result<void> remove_block(Connection& conn, const Uuid& id) {
    // The walk never steps back into the block itself, so a stored loop of parents ends there.
    return detail::remove_block_trees(conn,
                                      "WITH RECURSIVE tree(id, rid, depth) AS (SELECT id, rowid, 0 "
                                      "FROM blocks WHERE id = ? UNION ALL SELECT b.id, b.rowid, "
                                      "t.depth + 1 FROM tree t JOIN blocks b ON b.parent_block_id "
                                      "= t.id WHERE b.id <> ?) SELECT rid, depth FROM tree",
                                      id, id);
}

Result<std::optional<Block>> fetch_preceding_sibling(Connection& conn, const Uuid& note_id,
                                                     const std::optional<Uuid>& parent,
                                                     double position) {
    return fetch_optional(conn,
                          "SELECT * FROM blocks WHERE note_id = ? AND parent_block_id IS ? AND "
                          "position < ?\n             ORDER BY position DESC LIMIT 1",
                          block_from_row, note_id, parent, position);
}

// No children gives 0.0, which is also the answer when the last child stands at 0.0, so the result
// does not tell whether the parent has children.
Result<double> fetch_max_child_position(Connection& conn, const Uuid& note_id,
                                        const std::optional<Uuid>& parent) {
    auto read_m = [](const Row& row) -> Result<double> {
        RowReader r(row);
        double m = r.f64("m");
        return r.finish(std::move(m));
    };
    auto v =
        fetch_optional(conn,
                       "SELECT COALESCE(MAX(position), 0.0) AS m FROM blocks WHERE note_id = ? "
                       "AND parent_block_id IS ?",
                       read_m, note_id, parent);
    if (!v) return std::unexpected(v.error());
    return v->value_or(0.0);  // an aggregate always yields its one row
}

// Walks up from the candidate and looks for the block among its ancestors. With C under B under A,
// the chain from C is C, B, A, so C is within A but A is not within C. A block counts as within
// itself, and a candidate with no row is within nothing.
Result<bool> block_is_within(Connection& conn, const Uuid& candidate, const Uuid& block) {
    // UNION (not UNION ALL) drops rows already seen, so a stored loop cannot recurse forever.
    auto v = fetch_optional(conn,
                            "WITH RECURSIVE chain(id, parent) AS ("
                            "SELECT id, parent_block_id FROM blocks WHERE id = ? "
                            "UNION SELECT b.id, b.parent_block_id FROM blocks b "
                            "JOIN chain c ON b.id = c.parent) "
                            "SELECT COUNT(*) FROM chain WHERE id = ?",
                            first_i64, candidate, block);
    if (!v) return std::unexpected(v.error());
    return v->value_or(0) > 0;
}

}  // namespace kuv::storage
