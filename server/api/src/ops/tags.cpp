/*
 * Lists and writes the caller's tags, and lists the ids of the blocks found under a tag name. The
 * first two go by the caller's identity_id, but block ids are fetched by name alone, so
 * list_tag_blocks puts each one through ReadableSources before it is returned.
 */
#include "kuv/api/ops/tags.hpp"

#include "kuv/storage/db/block_links.hpp"
#include "kuv/storage/db/tags.hpp"
#include "ops/caller_write.hpp"
#include "ops/readable_sources.hpp"

namespace kuv::api::ops {

using storage::Connection;

ApiResult<std::vector<TagDto>> list_tags(const AppState& state, const Caller& caller) {
    auto tags = state.pool.run(
        [&](Connection& c) { return storage::fetch_identity_tags(c, caller.identity_id); });
    if (!tags) return std::unexpected(tags.error());
    std::vector<TagDto> out;
    out.reserve(tags->size());
    for (auto& t : *tags) out.push_back({std::move(t.name), std::move(t.color)});
    return out;
}

ApiResult<void> put_tag(const AppState& state, const Caller& caller, std::string_view name,
                        const std::optional<std::string>& color) {
    return write_as(state, caller, [&](Connection& c) -> ApiResult<void> {
        if (auto r = storage::upsert_tag(c, name, caller.identity_id, color); !r)
            return std::unexpected(r.error());
        return {};
    });
}

ApiResult<std::vector<std::string>> list_tag_blocks(const AppState& state, const Caller& caller,
                                                    std::string_view name) {
    return state.pool.run([&](Connection& conn) -> ApiResult<std::vector<std::string>> {
        auto ids = storage::fetch_tag_block_ids(conn, name);
        if (!ids) return std::unexpected(ids.error());
        ReadableSources sources(conn, caller.identity);
        std::vector<std::string> out;
        for (const auto& id : *ids) {
            // A failed check ends the whole list with its error. An empty source only drops that
            // id, without a sign to the caller, so the answer can be shorter than the ids found,
            // or empty.
            auto source = sources.source(id);
            if (!source) return std::unexpected(source.error());
            if (*source) out.push_back(id.to_string());
        }
        return out;
    });
}

}  // namespace kuv::api::ops
