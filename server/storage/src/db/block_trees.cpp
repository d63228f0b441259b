#include "block_trees.hpp"

#include <string>

#include <fmt/format.h>

namespace kuv::storage::detail {
namespace {

// The blocks being removed in one transaction, by generation, named by their rowids: small
// integer keys keep the table within the connection's cache for temporary tables (ids of text
// outgrow it), and each generation is deleted in the order of the blocks table's own pages. It
// lives on the connection (temporary tables are its own) and is empty between removals: emptied
// before each, and after each that commits. (The later steps of a deletion keep theirs apart,
// db/removals.cpp.)
constexpr std::string_view kCreateDoomed =
    "CREATE TEMP TABLE IF NOT EXISTS kuv_doomed_blocks (depth INTEGER NOT NULL, "
    "block_rowid INTEGER NOT NULL, PRIMARY KEY (depth, block_rowid)) WITHOUT ROWID";

// Fills the temporary table with the rows that `tree_sql` yields, after emptying it.
Result<void> collect_blocks(Connection& conn, std::string_view tree_sql,
                            const std::function<void(Statement&)>& bind) {
    if (auto r = conn.exec(kCreateDoomed); !r) return r;
    if (auto r = conn.exec("DELETE FROM temp.kuv_doomed_blocks"); !r) return r;
    auto collect =
        conn.prepare("INSERT OR IGNORE INTO temp.kuv_doomed_blocks (block_rowid, depth) " +
                     std::string(tree_sql));
    if (!collect) return std::unexpected(collect.error());
    bind(*collect);
    if (auto r = collect->run(); !r) return std::unexpected(r.error());
    return {};
}

}  // namespace

RemovalCache::RemovalCache(Connection& conn) : conn_(conn) {
    auto usual = fetch_optional(conn_, "PRAGMA cache_size", first_i64);
    if (usual && *usual) usual_ = **usual;
    (void)conn_.exec("PRAGMA cache_size = -65536");  // 64 MiB
}

RemovalCache::~RemovalCache() {
    (void)conn_.exec(fmt::format("PRAGMA cache_size = {}", usual_));
}

Result<void> remove_collected_blocks(Connection& conn, std::string_view tree_sql,
                                     const std::function<void(Statement&)>& bind) {
    auto tx = Transaction::begin_or_join(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(tx.error());
    RemovalCache cache(conn);
    if (auto r = collect_blocks(conn, tree_sql, bind); !r) return r;

    auto deepest =
        fetch_optional(conn, "SELECT MAX(depth) FROM temp.kuv_doomed_blocks", first_opt_i64);
    if (!deepest) return std::unexpected(deepest.error());
    const std::optional<std::int64_t> top = deepest->value_or(std::nullopt);
    for (std::int64_t depth = top.value_or(-1); depth >= 0; --depth)
        if (auto r = execute(conn,
                             "DELETE FROM blocks WHERE rowid IN (SELECT block_rowid FROM "
                             "temp.kuv_doomed_blocks WHERE depth = ?)",
                             depth);
            !r)
            return std::unexpected(r.error());
    if (auto r = conn.exec("DELETE FROM temp.kuv_doomed_blocks"); !r) return r;
    return tx->commit();
}

}  // namespace kuv::storage::detail
