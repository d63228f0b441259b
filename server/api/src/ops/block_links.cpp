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

// Fewer bytes than any backlink's record takes.
constexpr std::size_t kLeastBacklinkBytes = 100;

// Resets the links of `rows` whose source note the caller may not read; one permission resolution
// per note.
ApiResult<void> leave_out_unreadable(Connection& conn, const std::string& identity,
                                     std::span<std::optional<storage::Backlink>> rows) {
    // Made anew for each call, so a right lost between two pages is noticed on the later page and
    // not answered from an earlier result.
    ReadableSources sources(conn, identity);
    for (auto& row : rows) {
        // Rows may arrive empty and are passed over. An unreadable one is emptied in place, not
        // erased, so the others keep their positions in the span.
        if (!row) continue;
        auto readable = sources.readable_note(row->source_note_id.to_string());
        if (!readable) return std::unexpected(readable.error());
        if (!*readable) row.reset();
    }
    return {};
}

// The backlinks of a target. The first read reads the links whole, so it keeps those of the text
// made at once (open_pages.hpp), and the rest as ids; each later page leaves out the links whose
// source note the caller may no longer read. `check` runs first in each read.
template <class Check>
ApiResult<std::optional<ListAnswer>> open_backlinks(const AppState& state, const Caller& caller,
                                                    std::string_view target_kind,
                                                    const Uuid& target, Check check,
                                                    AnswerAdmission& admission, ListForm form) {
    using Pages = RowPages<storage::Backlink>;
    ListReader<storage::Backlink> reader;
    reader.keeps_rows = true;
    reader.least_bytes = kLeastBacklinkBytes;
    reader.check = check;
    // The kind is copied into a string because the reader may outlive the view it came from. The
    // count takes no account of the caller, so it can exceed what is listed: of 5 links with 2
    // unreadable, it gives 5 while 3 are listed.
    reader.count = [kind = std::string(target_kind),
                    target](Connection& conn) -> ApiResult<std::int64_t> {
        auto n = storage::count_backlinks(conn, kind, target);
        if (!n) return std::unexpected(n.error());
        return *n;
    };
    reader.list = [kind = std::string(target_kind), target, me = caller.identity](
                      Connection& conn, std::size_t kept_most,
                      Listing<storage::Backlink>& listing) -> ApiResult<void> {
        auto rows = kind == "block" ? storage::fetch_block_backlinks(conn, target)
                                    : storage::fetch_note_backlinks(conn, target);
        if (!rows) return std::unexpected(rows.error());
        // Moved into optionals, the form in which leave_out_unreadable can empty single rows. It
        // runs before anything is kept or listed, so unreadable links take up none of the kept
        // space.
        Pages::Rows all(std::make_move_iterator(rows->begin()),
                        std::make_move_iterator(rows->end()));
        if (auto r = leave_out_unreadable(conn, me, all); !r) return std::unexpected(r.error());
        // Reserves no more than the rows that can be kept, plus one. With kept_most at 1000 and
        // rows of 300 bytes, 10 links reserve 4 places and 2 links reserve 2.
        listing.kept.reserve(std::min(all.size(), kept_most / Pages::kRowBytes + 1));
        std::size_t kept = 0;
        for (auto& link : all) {
            if (!link) continue;
            // Once one link is listed by id, all later ones are too. The kept rows are thus an
            // unbroken start of the list and the ids its remainder, which preserves the order of
            // the query.
            if (listing.listed.empty() && Pages::keeps(kept, 0, kept_most)) {
                kept += Pages::kRowBytes;
                listing.kept.push_back(std::move(link));
            } else {
                listing.listed.add({link->id, 0});
            }
        }
        return {};
    };
    // Links listed as ids are read again when their page is due. put_block_links gives every link
    // a new id, so a link replaced in the meantime is not found under its old one.
    reader.pages.fetch = by_ids<storage::Backlink>([](Connection& conn, std::span<const Uuid> ids) {
        return storage::fetch_backlinks_by_id(conn, ids);
    });
    // The filter in list saw only the rights at the first read, so each later page is filtered
    // again with the rights of its own time.
    reader.pages.filter = [me = caller.identity](
                              Connection& conn,
                              std::span<std::optional<storage::Backlink>> rows) -> ApiResult<void> {
        return leave_out_unreadable(conn, me, rows);
    };
    // The reader is complete by now and is moved in; its callbacks hold copies of the target and
    // the identity, so they do not depend on this function's arguments.
    auto pages = open_pages(state, caller, &admission, std::move(reader));
    if (!pages) return std::unexpected(pages.error());
    if (!*pages) return std::nullopt;
    return list_answer(
        std::move(**pages),
        [form](storage::Backlink& l, std::size_t) {
            return LongMembers<BacklinkDto>(form).text(to_backlink_dto(l));
        },
        form, admission.load(), kLeastBacklinkBytes);
}

}  // namespace

ApiResult<void> put_block_links(const AppState& state, const Caller& caller, const Uuid& id,
                                const PutLinksBody& body) {
    return write_as(state, caller, [&](Connection& conn) -> ApiResult<void> {
        // Write is needed on the block the links start from, and it is checked before any link is
        // built.
        auto block = load_block_for(conn, id, caller.identity, PermissionLevel::Write);
        if (!block) return std::unexpected(block.error());
        const auto now = platform::now_utc();
        std::vector<storage::BlockLink> links;
        links.reserve(body.links.size());
        // Each link gets its own id, while all of them share the one time read above. The words
        // for target and link kind are converted to their stored kinds here.
        for (const auto& in : body.links)
            links.push_back({Uuid::new_v4(), id, storage::target_kind_from_word(in.target_kind),
                             in.target_id, storage::link_kind_from_word(in.link_kind), now});
        // Replaces the whole set, so a body with no links leaves the block with none, and a link
        // to be kept must be sent again.
        if (auto r = storage::replace_block_links(conn, id, links); !r)
            return std::unexpected(r.error());
        return {};
    });
}

ApiResult<std::optional<ListAnswer>> open_block_backlinks(const AppState& state,
                                                          const Caller& caller, const Uuid& id,
                                                          AnswerAdmission& admission,
                                                          ListForm form) {
    // block_readable runs at the start of each read, so losing access to the block itself also
    // stops the later pages.
    return open_backlinks(state, caller, "block", id, block_readable(id, caller.identity),
                          admission, form);
}

ApiResult<std::optional<ListAnswer>> open_note_backlinks(const AppState& state,
                                                         const Caller& caller, const Uuid& note_id,
                                                         AnswerAdmission& admission,
                                                         ListForm form) {
    // The check passes for every caller, so what is returned depends on the source notes alone:
    // links from notes the caller cannot read are left out.
    return open_backlinks(
        state, caller, "note", note_id, [](Connection&) -> ApiResult<void> { return {}; },
        admission, form);
}

}  // namespace kuv::api::ops
