// A block's outgoing links, replaced whole, and the backlinks of a block or a note.
#include "kuv/storage/db/block_links.hpp"
#include "kuv/api/ops/block_permission.hpp"
#include "kuv/api/ops/blocks.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/query.hpp"
#include "ops/block_records.hpp"
#include "ops/caller_write.hpp"
#include "ops/readable_sources.hpp"

namespace kuv::api::ops {

using storage::Connection;

namespace {

// The links whose source note the caller may read; one permission resolution per note.
ApiResult<std::vector<storage::Backlink>> readable_backlinks(Connection& conn, const Caller& caller,
                                                             std::vector<storage::Backlink> rows) {
    ReadableSources sources(conn, caller.identity);
    std::vector<storage::Backlink> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        auto readable = sources.readable_note(row.source_note_id.to_string());
        if (!readable) return std::unexpected(readable.error());
        if (*readable) out.push_back(row);
    }
    return out;
}

}  // namespace

ApiResult<void> put_block_links(const AppState& state, const Caller& caller, const Uuid& id,
                                const PutLinksBody& body) {
    return write_as(state, caller, [&](Connection& conn) -> ApiResult<void> {
        auto block = load_block_for(conn, id, caller.identity, PermissionLevel::Write);
        if (!block) return std::unexpected(block.error());
        const auto now = platform::now_utc();
        std::vector<storage::BlockLink> links;
        links.reserve(body.links.size());
        for (const auto& in : body.links)
            links.push_back({Uuid::new_v4(), id, storage::target_kind_from_word(in.target_kind),
                             in.target_id, storage::link_kind_from_word(in.link_kind), now});
        if (auto r = storage::replace_block_links(conn, id, links); !r)
            return std::unexpected(r.error());
        return {};
    });
}

ApiResult<std::vector<storage::Backlink>> list_block_backlinks(const AppState& state,
                                                               const Caller& caller,
                                                               const Uuid& id) {
    return state.pool.run([&](Connection& conn) -> ApiResult<std::vector<storage::Backlink>> {
        auto tx = storage::ReadTransaction::begin(conn);
        if (!tx) return std::unexpected(tx.error());
        auto block = load_block_for(conn, id, caller.identity, PermissionLevel::Read);
        if (!block) return std::unexpected(block.error());
        auto rows = storage::fetch_block_backlinks(conn, id);
        if (!rows) return std::unexpected(rows.error());
        return readable_backlinks(conn, caller, std::move(*rows));
    });
}

ApiResult<std::vector<storage::Backlink>> list_note_backlinks(const AppState& state,
                                                              const Caller& caller,
                                                              const Uuid& note_id) {
    return state.pool.run([&](Connection& conn) -> ApiResult<std::vector<storage::Backlink>> {
        auto tx = storage::ReadTransaction::begin(conn);
        if (!tx) return std::unexpected(tx.error());
        auto rows = storage::fetch_note_backlinks(conn, note_id);
        if (!rows) return std::unexpected(rows.error());
        return readable_backlinks(conn, caller, std::move(*rows));
    });
}

}  // namespace kuv::api::ops
