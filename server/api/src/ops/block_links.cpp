// A block's outgoing links, replaced whole, and the backlinks of a block or a note.
#include "kuv/storage/db/block_links.hpp"
#include "kuv/api/ops/block_permission.hpp"
#include "kuv/api/ops/blocks.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/query.hpp"
#include "ops/block_records.hpp"
#include "ops/caller_write.hpp"
#include "ops/open_pages.hpp"
#include "ops/readable_sources.hpp"

namespace kuv::api::ops {

using storage::Connection;

namespace {

// The links of `rows` whose source note the caller may read; one permission resolution per note.
ApiResult<std::vector<storage::Backlink>> readable_backlinks(Connection& conn, const Caller& caller,
                                                             std::vector<storage::Backlink> rows) {
    ReadableSources sources(conn, caller.identity);
    std::vector<storage::Backlink> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        auto readable = sources.readable_note(row.source_note_id.to_string());
        if (!readable) return std::unexpected(readable.error());
        if (*readable) out.push_back(std::move(row));
    }
    return out;
}

// The backlinks of a target, listed and paged as the block lists are (row_pages.hpp): the links
// the caller may read are listed in the first view, and each page leaves out those whose source
// note it may no longer read. `check` runs first in each read.
template <class Check>
ApiResult<std::optional<BacklinkPages>> page_backlinks(const AppState& state, const Caller& caller,
                                                       std::string_view target_kind,
                                                       const Uuid& target, Check check,
                                                       AnswerAdmission* admission) {
    return open_pages<storage::Backlink>(
        state, admission, check,
        [&](Connection& conn) { return storage::fetch_backlinks_size(conn, target_kind, target); },
        [&](Connection& conn) -> ApiResult<std::vector<storage::ListedRow>> {
            auto rows = target_kind == "block" ? storage::fetch_block_backlinks(conn, target)
                                               : storage::fetch_note_backlinks(conn, target);
            if (!rows) return std::unexpected(rows.error());
            auto readable = readable_backlinks(conn, caller, std::move(*rows));
            if (!readable) return std::unexpected(readable.error());
            std::vector<storage::ListedRow> listed;
            listed.reserve(readable->size());
            for (const auto& link : *readable) listed.push_back({link.id, 0});
            return listed;
        },
        [check, caller](Connection& conn,
                        std::span<const Uuid> ids) -> ApiResult<std::vector<storage::Backlink>> {
            if (auto r = check(conn); !r) return std::unexpected(r.error());
            auto rows = storage::fetch_backlinks_by_id(conn, ids);
            if (!rows) return std::unexpected(rows.error());
            return readable_backlinks(conn, caller, std::move(*rows));
        });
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

ApiResult<std::optional<BacklinkPages>> page_block_backlinks(const AppState& state,
                                                             const Caller& caller, const Uuid& id,
                                                             AnswerAdmission* admission) {
    return page_backlinks(state, caller, "block", id, block_readable(id, caller.identity),
                          admission);
}

ApiResult<std::optional<BacklinkPages>> page_note_backlinks(const AppState& state,
                                                            const Caller& caller,
                                                            const Uuid& note_id,
                                                            AnswerAdmission* admission) {
    return page_backlinks(
        state, caller, "note", note_id, [](Connection&) -> ApiResult<void> { return {}; },
        admission);
}

}  // namespace kuv::api::ops
