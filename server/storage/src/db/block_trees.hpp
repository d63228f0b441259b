#pragma once
// Private helper of the table-group modules: removing outlines of any depth, set-based. The
// schema's cascade from a block to its children nests one level deeper for each generation: SQLite
// refuses to nest more than 1,000 ("too many levels of trigger recursion"), and each nested level
// costs far more than a row deleted at the top. So the blocks are collected with one recursive
// query into a temporary table with their depth, then deleted one generation per statement, the
// deepest first: a block whose children are already gone cascades only to its own rows (versions,
// links, comments, permissions, embedding), one level deep, through their indexes.
#include <cstdint>
#include <functional>
#include <string_view>

#include "kuv/storage/query.hpp"

// The blocks below the blocks that `tops` (a subquery of rows (id, rid): a block's id and rowid)
// selects, those included, as rows (rowid, depth).
#define KUV_BLOCK_TREES_FROM(tops)                                                \
    "WITH RECURSIVE tree(id, rid, depth) AS (SELECT id, rid, 0 FROM (" tops       \
    ") UNION ALL SELECT b.id, b.rowid, t.depth + 1 FROM tree t JOIN blocks b ON " \
    "b.parent_block_id = t.id) SELECT rid, depth FROM tree"

// The blocks of the notes that `notes` (a subquery of note ids) selects, as rows (rowid, depth),
// found from their top-level blocks down.
#define KUV_BLOCK_TREES_OF_NOTES(notes)                                 \
    KUV_BLOCK_TREES_FROM(                                               \
        "SELECT id, rowid AS rid FROM blocks WHERE parent_block_id IS " \
        "NULL AND note_id IN (" notes ")")

namespace kuv::storage::detail {

// A removal rewrites every page of the blocks and of their four indexes that hold its rows; with
// the connection's usual 2 MB cache a large one evicts and reads the same pages again and again,
// and a transaction whose changed pages overrun the cache spills them to the file, which takes
// the lock that keeps every reader out until it commits. The bound only lets the cache grow while
// the removal, or one step of a removal, runs (pages are taken as they are used); the
// connection's own bound is set back afterwards, which frees what it went over, so that a
// connection given back to the pool keeps no more than any other.
class RemovalCache {
  public:
    explicit RemovalCache(Connection& conn);
    ~RemovalCache();
    RemovalCache(const RemovalCache&) = delete;
    RemovalCache& operator=(const RemovalCache&) = delete;

  private:
    Connection& conn_;
    std::int64_t usual_ = -2000;  // SQLite's default
};

// Deletes the blocks that the query `tree_sql` (bound to `bind`) yields as rows (rowid, depth),
// inside the caller's transaction or one of its own. Each block must come once and below its
// parent: a query that walks down from top-level blocks does, and so does one from a single block
// that never walks back into that block (a loop of parents, which the move rules never make, would
// lead there).
Result<void> remove_collected_blocks(Connection& conn, std::string_view tree_sql,
                                     const std::function<void(Statement&)>& bind);

template <class... A>
Result<void> remove_block_trees(Connection& conn, std::string_view tree_sql, const A&... args) {
    return remove_collected_blocks(conn, tree_sql, [&](Statement& st) { st.bind_all(args...); });
}

}  // namespace kuv::storage::detail
