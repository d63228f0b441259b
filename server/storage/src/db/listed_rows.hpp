#pragma once
// Private helper of the modules of long lists: the count and the id list of a list
// (kuv/storage/db/block_sizes.hpp), and the rows of a few ids read in one statement.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/storage/db/block_sizes.hpp"

namespace kuv::storage::detail {

// How many ids one statement reads: a fixed number of marks, the unused ones NULL (matching no
// row), so that every read shares one cached statement.
inline constexpr std::size_t kRowsPerRead = 256;

inline Result<ListedRow> listed_row_from_row(const Row& row) {
    RowReader r(row);
    ListedRow listed{r.uuid("id"), r.i64("bytes")};
    return r.finish(std::move(listed));
}

// The rows of a list, counted by `sql` ("SELECT COUNT(*) ..."), with its one key argument.
template <class Key>
Result<std::int64_t> fetch_count(Connection& conn, const std::string& sql, const Key& key) {
    auto n = fetch_optional(conn, sql, first_i64, key);
    if (!n) return std::unexpected(n.error());
    return n->value_or(0);  // an aggregate always yields its one row
}

// The rows of `ids` that exist, in no defined order: `select` is the statement up to its
// "WHERE id IN (", which this completes.
template <class Read>
auto fetch_rows_by_id(Connection& conn, std::string_view select, std::span<const Uuid> ids,
                      Read read) -> Result<std::vector<MappedType<Read>>> {
    const std::string sql = [&] {
        std::string s(select);
        s += "?";
        for (std::size_t i = 1; i < kRowsPerRead; ++i) s += ",?";
        return s + ")";
    }();
    std::vector<MappedType<Read>> out;
    for (std::size_t from = 0; from < ids.size(); from += kRowsPerRead) {
        const auto part = ids.subspan(from, std::min(kRowsPerRead, ids.size() - from));
        auto st = conn.prepare(sql);
        if (!st) return std::unexpected(st.error());
        int i = 1;
        for (const auto& id : part) st->bind(i++, id);
        for (; i <= static_cast<int>(kRowsPerRead); ++i) st->bind(i, std::nullopt);
        for (;;) {
            auto has = st->step();
            if (!has) return std::unexpected(has.error());
            if (!*has) break;
            auto row = read(st->row());
            if (!row) return std::unexpected(row.error());
            out.push_back(std::move(*row));
        }
    }
    return out;
}

}  // namespace kuv::storage::detail
