/*
 * Stores the saved versions of blocks and reads them back, with kVersionRow as the one mapping
 * between columns and fields. The history of a block is cut to its newest 200 versions in the same
 * way whether it is fetched, listed or counted. Listing passes only ids and sizes to the sink; the
 * full rows can then be fetched by id.
 */
#include "kuv/storage/db/block_versions.hpp"

#include "done.hpp"
#include "listed_rows.hpp"
#include "row_columns.hpp"

namespace kuv::storage {
namespace {
using detail::column;
using detail::done;

// The insert takes its column list, its marks and its values from here, so a new column is added
// in one place. The block type is stored as a word, and block_type_from_word turns an unknown word
// into Text.
constexpr auto kVersionRow = detail::row_of<BlockVersion>(
    column("id", &BlockVersion::id), column("block_id", &BlockVersion::block_id),
    column<detail::Words<&block_type_word, &block_type_from_word>>("block_type",
                                                                   &BlockVersion::block_type),
    column("created_at", &BlockVersion::created_at), column("content", &BlockVersion::content),
    column("metadata", &BlockVersion::metadata));

}  // namespace

Result<BlockVersion> block_version_from_row(const Row& row) {
    return kVersionRow.read(row);
}

Result<void> insert_block_version(Connection& conn, const BlockVersion& version) {
    static const std::string sql = "INSERT INTO block_versions (" + kVersionRow.list() +
                                   ") VALUES (" + kVersionRow.marks() + ")";
    return done(kVersionRow.insert(conn, sql, version));
}

namespace {

// The 200 newest, newest first.
constexpr std::string_view kNewestVersions =
    " FROM block_versions WHERE block_id = ? ORDER BY created_at DESC LIMIT 200";

}  // namespace

Result<std::vector<BlockVersion>> fetch_block_versions(Connection& conn, const Uuid& block_id) {
    static const std::string sql = "SELECT *" + std::string(kNewestVersions);
    return fetch_all(conn, sql, block_version_from_row, block_id);
}

// MIN with two arguments is SQLite's scalar function, applied to the finished count: 350 stored
// versions give 200, 12 give 12. The number must change together with the LIMIT in
// kNewestVersions.
Result<std::int64_t> count_block_versions(Connection& conn, const Uuid& block_id) {
    // The list keeps the newest 200 (kNewestVersions).
    static const std::string sql =
        "SELECT MIN(COUNT(*), 200) FROM block_versions WHERE block_id = ?";
    return detail::fetch_count(conn, sql, block_id);
}

Result<void> list_block_versions(Connection& conn, const Uuid& block_id, const ListedSink& add) {
    // Without IFNULL a version with NULL metadata would have a NULL size, since adding NULL gives
    // NULL; with it, content of length 120 alone counts 120.
    static const std::string sql =
        "SELECT id, LENGTH(content) + IFNULL(LENGTH(metadata), 0) AS bytes" +
        std::string(kNewestVersions);
    return for_each_row(conn, sql, detail::listed_row_from_row, add, block_id);
}

Result<std::vector<BlockVersion>> fetch_block_versions_by_id(Connection& conn,
                                                             std::span<const Uuid> ids) {
    static const std::string select =
        "SELECT " + kVersionRow.list() + " FROM block_versions WHERE id IN (";
    return detail::fetch_rows_by_id(conn, select, ids, block_version_from_row);
}

Result<std::optional<BlockVersion>> fetch_block_version(Connection& conn, const Uuid& version_id) {
    return fetch_optional(conn, "SELECT * FROM block_versions WHERE id = ?", block_version_from_row,
                          version_id);
}

// A block without versions gives an empty optional. MAX(created_at) would not do here: an
// aggregate yields a row even then, holding NULL, which read_time would have to handle.
Result<std::optional<Timestamp>> fetch_last_version_time(Connection& conn, const Uuid& block_id) {
    auto read_time = [](const Row& row) -> Result<Timestamp> {
        RowReader r(row);
        Timestamp t = r.time("created_at");
        return r.finish(std::move(t));
    };
    return fetch_optional(conn,
                          "SELECT created_at FROM block_versions WHERE block_id = ? ORDER BY "
                          "created_at DESC LIMIT 1",
                          read_time, block_id);
}

}  // namespace kuv::storage
