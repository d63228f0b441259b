#pragma once
// Blocks: the outline rows of a note. Each block belongs to one note, sits at the top level or
// under a parent block, and is ordered among its siblings by a REAL position. Content and
// metadata are the client's opaque bytes. These functions make no access checks and never
// renumber positions; callers choose positions and ids.
//
// Every function takes a `Connection&` (`Pool::run` borrows one for a single call), so that a
// caller can run a read-then-write sequence (append after the
// highest child position, indent under the preceding sibling, walk a parent chain before a
// move) inside one `Transaction::begin(conn, /*immediate=*/true)`: the write lock is then held
// from the first read, and two such sequences cannot interleave.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kuv/storage/db/block_sizes.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::storage {

enum class BlockType { Text, Heading, Todo, Quote, Code, Embed, Divider };

// The stored word: "text", "heading", "todo", "quote", "code", "embed", "divider".
std::string_view block_type_word(BlockType t);
// Never fails: a word that is none of the seven (byte for byte, case included) reads as Text.
// Serves stored rows and words taken from requests alike.
BlockType block_type_from_word(std::string_view word);

struct Block {
    Uuid id;
    Uuid note_id;
    std::optional<Uuid> parent_block_id;  // none: top level of the note
    double position = 0.0;
    BlockType block_type = BlockType::Text;
    Bytes content;
    std::optional<Bytes> metadata;
    bool collapsed = false;
    Timestamp created_at{};
    Timestamp updated_at{};
};

// Strict except for two columns: an unknown type word reads as Text, and a parent that is NULL
// or not a UUID reads as absent (the block then shows as top level).
Result<Block> block_from_row(const Row& row);

// The caller sets every field, both times included.
Result<void> insert_block(Connection& conn, const Block& block);

// None for a block of a note being removed (removals.hpp).
Result<std::optional<Block>> fetch_block(Connection& conn, const Uuid& id);

// Flat list: top-level blocks first, then children grouped by parent id text, each group by
// position ascending. Callers rebuild the tree from `parent_block_id`.
Result<std::vector<Block>> fetch_note_blocks(Connection& conn, const Uuid& note_id);
// The same list before it is read: how many rows, and its ids in that order.
Result<std::int64_t> count_note_blocks(Connection& conn, const Uuid& note_id);
Result<void> list_note_blocks(Connection& conn, const Uuid& note_id, const ListedSink& add);
// The blocks of `ids` that exist, in no defined order.
Result<std::vector<Block>> fetch_blocks_by_id(Connection& conn, std::span<const Uuid> ids);

// Writes the three content fields together and stamps `updated_at` with the current time.
Result<void> update_block_content(Connection& conn, const Uuid& id, platform::ByteView content,
                                  const std::optional<Bytes>& metadata, BlockType block_type);

// Move, indent and outdent; stamps `updated_at`. A parent naming no block fails (foreign key).
Result<void> set_block_parent_position(Connection& conn, const Uuid& id,
                                       const std::optional<Uuid>& parent, double position);

// Folding is not a change of the block: `updated_at` stays.
Result<void> update_block_collapsed(Connection& conn, bool collapsed, const Uuid& id);

// Removes the block and its subtree, however deep, from the deepest block up in one transaction
// (the caller's, or one of its own); the schema's cascades take each block's versions, outgoing
// links, comments, permissions and embedding row.
Result<void> remove_block(Connection& conn, const Uuid& id);

// The sibling (same note, same parent; none matches the top level) with the greatest position
// strictly below `position`.
Result<std::optional<Block>> fetch_preceding_sibling(Connection& conn, const Uuid& note_id,
                                                     const std::optional<Uuid>& parent,
                                                     double position);

// The highest position among the parent's children in the note (top level when absent), 0.0
// when there are none.
Result<double> fetch_max_child_position(Connection& conn, const Uuid& note_id,
                                        const std::optional<Uuid>& parent);

// Whether `candidate` is `block` itself or lies anywhere below it: the candidate's chain of
// parents is followed up to the top level in one statement (a chain that loops ends too). A move
// under such a candidate would cut the block's subtree off from the top level.
Result<bool> block_is_within(Connection& conn, const Uuid& candidate, const Uuid& block);

}  // namespace kuv::storage
