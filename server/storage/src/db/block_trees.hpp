#pragma once
// Private helper of the table-group modules: removing outlines of any depth. The schema's cascade
// from a block to its children nests one level deeper for each generation, and SQLite refuses
// to nest more than 1,000 ("too many levels of trigger recursion"), so a deep chain of blocks
// could not be deleted at all, nor its note, board or identity. Every path that removes blocks
// therefore collects them with one recursive query and deletes them one by one from the deepest
// up: a block whose children are already gone cascades only to its own rows (versions, links,
// comments, permissions, embedding), one level deep.
#include <string_view>

#include "kuv/storage/query.hpp"

// The blocks of the notes that `notes` (a subquery of note ids) selects, as rows (id, depth),
// found from their top-level blocks down.
#define KUV_BLOCK_TREES_OF_NOTES(notes)                                                     \
    "WITH RECURSIVE tree(id, depth) AS (SELECT id, 0 FROM blocks WHERE parent_block_id IS " \
    "NULL AND note_id IN (" notes                                                           \
    ") UNION ALL SELECT b.id, t.depth + 1 FROM tree t JOIN "                                \
    "blocks b ON b.parent_block_id = t.id) SELECT id, depth FROM tree"

namespace kuv::storage::detail {

// Deletes the blocks that `tree` yields as rows (id, depth), the deepest first, inside the
// caller's transaction or one of its own. `tree` must yield each block once: a query that walks
// down from top-level blocks does, and so does one from a single block that never walks back
// into that block (a loop of parents, which the move rules never make, would lead there).
Result<void> remove_deepest_first(Connection& conn, Statement tree);

template <class... A>
Result<void> remove_block_trees(Connection& conn, std::string_view tree_sql, const A&... args) {
    auto st = conn.prepare(tree_sql);
    if (!st) return std::unexpected(st.error());
    st->bind_all(args...);
    return remove_deepest_first(conn, std::move(*st));
}

}  // namespace kuv::storage::detail
