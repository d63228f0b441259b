#pragma once
// Private helper of the modules of long lists: the aggregate and the id list of a list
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

// "SELECT COUNT(*) AS rows, ... AS bytes, ... AS largest" over `sized`, a statement that gives
// each row's bytes as "bytes".
inline std::string list_size_sql(std::string_view sized) {
    return "SELECT COUNT(*) AS rows, CAST(TOTAL(bytes) AS INTEGER) AS bytes, "
           "IFNULL(MAX(bytes), 0) AS largest FROM (" +
           std::string(sized) + ")";
}

inline Result<ListSize> list_size_from_row(const Row& row) {
    RowReader r(row);
    ListSize size{r.i64("rows"), r.i64("bytes"), r.i64("largest")};
    return r.finish(std::move(size));
}

inline Result<ListedRow> listed_row_from_row(const Row& row) {
    RowReader r(row);
    ListedRow listed{r.uuid("id"), r.i64("bytes")};
    return r.finish(std::move(listed));
}

// The size of the list `sized` gives, with its one key argument.
template <class Key>
Result<ListSize> fetch_list_size(Connection& conn, const std::string& sql, const Key& key) {
    auto size = fetch_optional(conn, sql, list_size_from_row, key);
    if (!size) return std::unexpected(size.error());
    return size->value_or(ListSize{});  // an aggregate always yields its one row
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
