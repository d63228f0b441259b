#include "block_trees.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kuv::storage::detail {

Result<void> remove_deepest_first(Connection& conn, Statement tree) {
    auto tx = Transaction::begin_or_join(conn, /*immediate=*/true);
    if (!tx) return std::unexpected(tx.error());
    std::vector<std::pair<std::int64_t, std::string>> found;  // (depth, id)
    for (;;) {
        auto has = tree.step();
        if (!has) return std::unexpected(has.error());
        if (!*has) break;
        Row row = tree.row();
        RowReader r(row);
        std::int64_t depth = r.i64("depth");
        std::string id = r.text("id");
        if (!r.ok()) return std::unexpected(r.error());
        found.emplace_back(depth, std::move(id));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [depth, id] : found)
        if (auto r = execute(conn, "DELETE FROM blocks WHERE id = ?", id); !r)
            return std::unexpected(r.error());
    return tx->commit();
}

}  // namespace kuv::storage::detail
