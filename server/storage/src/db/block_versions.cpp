#include "kuv/storage/db/block_versions.hpp"

#include "done.hpp"

namespace kuv::storage {
namespace {
using detail::done;

}  // namespace

Result<BlockVersion> block_version_from_row(const Row& row) {
    RowReader r(row);
    BlockVersion v;
    v.id = r.uuid("id");
    v.block_id = r.uuid("block_id");
    v.block_type = block_type_from_word(r.text("block_type"));
    v.created_at = r.time("created_at");
    v.content = r.blob("content");
    v.metadata = r.opt_blob("metadata");
    return r.finish(std::move(v));
}

Result<void> insert_block_version(Connection& conn, const BlockVersion& version) {
    return done(execute(conn,
                        "INSERT INTO block_versions (id, block_id, block_type, content, metadata, "
                        "created_at)\n             VALUES (?, ?, ?, ?, ?, ?)",
                        version.id, version.block_id, block_type_word(version.block_type),
                        version.content, version.metadata, version.created_at));
}

Result<std::vector<BlockVersion>> fetch_block_versions(Connection& conn, const Uuid& block_id) {
    return fetch_all(
        conn, "SELECT * FROM block_versions WHERE block_id = ? ORDER BY created_at DESC LIMIT 200",
        block_version_from_row, block_id);
}

Result<std::optional<BlockVersion>> fetch_block_version(Connection& conn, const Uuid& version_id) {
    return fetch_optional(conn, "SELECT * FROM block_versions WHERE id = ?", block_version_from_row,
                          version_id);
}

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
