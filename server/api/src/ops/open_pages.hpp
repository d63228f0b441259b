#pragma once
// How every long list is opened for its answer (kuv/api/ops/row_pages.hpp), in one read
// transaction: the answer is registered among its caller's live streams, the caller's own
// credential and what it must be allowed are checked, room for the list's ids and for the rows it
// keeps is admitted to the caller's share before they are read, then its rows (kept) and ids
// (listed) are read, what they keep admitted to the byte, and its first page read. The list
// operations of blocks.cpp, block_links.cpp, block_versions.cpp, block_comments.cpp, notes.cpp,
// note_listing.cpp and export.cpp open theirs here; the rows of one block (its versions, its
// comments) through `block_list`.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/ops/row_pages.hpp"
#include "kuv/api/state.hpp"
#include "kuv/api/streamed_answer.hpp"
#include "kuv/storage/query.hpp"
#include "ops/block_records.hpp"

namespace kuv::api::ops {

// The rows a list's first read gives: those it keeps, then the rest as ids.
template <class Row, class Listed = storage::ListedRow>
struct Listing {
    typename RowPages<Row, Listed>::Rows kept;
    typename RowPages<Row, Listed>::Listing listed = RowPages<Row, Listed>::listing();

    // Lists each row handed to it, in order, as storage reads them: nothing else keeps them.
    storage::ListedSink list_each() {
        return [this](const storage::ListedRow& row) { listed.add(row); };
    }
};

// One list, as its operation reads it.
template <class Row, class Listed = storage::ListedRow>
struct ListReader {
    using Pages = RowPages<Row, Listed>;
    // The caller may read the list: run in the first read and before each later page, after the
    // caller's own credential.
    std::function<ApiResult<void>(storage::Connection&)> check;
    // How many rows it has (a count, not a read of the rows).
    std::function<ApiResult<std::int64_t>(storage::Connection&)> count;
    // Its rows into the listing given, whose ids have room for `count`: those the first read
    // keeps (Pages::keeps, up to the bytes given), then the others as ids, in list order, leaving
    // out what the caller may not read.
    std::function<ApiResult<void>(storage::Connection&, std::size_t kept_most,
                                  Listing<Row, Listed>&)>
        list;
    // Reads a later page, and leaves out what the caller may no longer read (Pages::Source).
    typename Pages::Source pages;
    // Whether `list` keeps rows (else only the first page is read with the ids): those of the
    // text made before any of it is sent, where they fit the caller's share, else a page's worth.
    bool keeps_rows = false;
    // Fewer bytes than any of its records' text takes (what its list_answer is given): which
    // text is made at once follows from it (whole_budget).
    std::size_t least_bytes = 1;
    // Bytes a row the list keeps beside its pages (the note list's flags).
    std::size_t row_extra = 0;
    // When given, what the answer keeps beside its rows, read after `count` (the export's
    // boards).
    std::function<ApiResult<std::size_t>(storage::Connection&)> extra;
};

// The list's pages, or none when the admission refused them (its refused() says what did not
// fit). A list that could never fit, however long its caller waits, fails with what to change.
// Without an admission nothing is counted or watched (the operations used alone).
template <class Row, class Listed>
ApiResult<std::optional<RowPages<Row, Listed>>> open_pages(const AppState& state,
                                                           const Caller& caller,
                                                           AnswerAdmission* admission,
                                                           ListReader<Row, Listed> reader) {
    using Pages = RowPages<Row, Listed>;
    if (admission) admission->watch();
    std::shared_ptr<AnswerLoad> load = admission ? admission->load() : nullptr;
    // Each row stops once the caller's device is deleted (its deletion ends the answer's
    // registration); each later page then checks what the list itself checks.
    auto stop = [load]() -> ApiResult<void> {
        if (load && load->ended()) return std::unexpected(ApiError::unauthorized());
        return {};
    };
    auto check = [stop, list_check = reader.check](storage::Connection& c) -> ApiResult<void> {
        if (auto r = stop(); !r) return r;
        return list_check ? list_check(c) : ApiResult<void>{};
    };
    return state.pool.run([&](storage::Connection& c) -> ApiResult<std::optional<Pages>> {
        auto tx = storage::ReadTransaction::begin(c);
        if (!tx) return std::unexpected(tx.error());
        if (auto r = require_admitted(c, caller); !r) return std::unexpected(r.error());
        if (auto r = check(c); !r) return std::unexpected(r.error());
        std::size_t rows = 0, extra = 0;
        if (admission) {
            auto n = reader.count(c);
            if (!n) return std::unexpected(n.error());
            rows = static_cast<std::size_t>(std::max<std::int64_t>(*n, 0));
            extra = rows * reader.row_extra;
            if (reader.extra) {
                auto more = reader.extra(c);
                if (!more) return std::unexpected(more.error());
                extra += *more;
            }
        }
        // Rows kept from the first read save reads, not memory, and only those of the text made
        // at once save a read that the reader is about to need: an answer that may be whole makes
        // all its text before any is sent, any other its head (whole_budget). A row kept past that
        // would be held for as long as its reader takes the text before it, however fast it
        // reads, to save a page's read. Where they do not fit beside the caller's other answers,
        // the list keeps a page's worth. (Without an admission the count is not read: as for a
        // list that may be whole.)
        std::size_t kept_most =
            reader.keeps_rows ? std::min(Pages::kKeptBytes, whole_budget(rows, reader.least_bytes))
                              : 0;
        std::size_t reserved = 0;
        const auto refused = [&]() -> ApiResult<std::optional<Pages>> {
            if (reserved > 0) admission->load()->rows_done(std::exchange(reserved, 0));
            if (!state.answer_memory->may_fit(admission->refused()))
                return std::unexpected(ApiError::internal(std::string(kAnswerShareMessage)));
            return std::nullopt;
        };
        // Room for the ids and the kept rows, before they are read.
        const auto admit_room = [&] {
            reserved = rows * sizeof(storage::Uuid) + kept_most + extra;
            if (admission->admit(reserved)) return true;
            reserved = 0;
            return false;
        };
        if (admission && !admit_room()) {
            if (kept_most <= Pages::kPageBytes) return refused();
            kept_most = Pages::kPageBytes;
            if (!admit_room()) return refused();
        }
        // The ids' room is the one admitted for them, taken once.
        Listing<Row, Listed> listing;
        listing.listed.reserve(rows);
        if (auto listed = reader.list(c, kept_most, listing); !listed) {
            if (admission && reserved > 0) admission->load()->rows_done(reserved);
            return std::unexpected(listed.error());
        }
        // What is kept is counted by its rows: the room its vectors took past them goes back.
        listing.listed.fit();
        if (auto& k = listing.kept; k.capacity() > k.size() + k.size() / 8) k.shrink_to_fit();
        auto source = std::move(reader.pages);
        source.stop = stop;
        source.check = reader.check;
        const std::size_t kept = Pages::kept_bytes(listing.kept, source);
        std::size_t for_kept = 0;
        if (admission) {
            // What the listing keeps, to the byte: the room admitted shrinks to it, or grows where
            // a later page is larger than the room of the rows not kept (fewer kept rows would
            // not make that page smaller).
            const std::size_t need = Pages::bytes_for(listing.listed, kept) + extra;
            if (need < reserved) {
                admission->load()->rows_done(reserved - need);
            } else if (need > reserved && !admission->admit(need - reserved)) {
                return refused();
            }
            reserved = need;
            for_kept = kept - std::min(kept, listing.listed.largest_page());
        }
        Pages pages(state.pool, std::move(source), std::move(listing.kept),
                    std::move(listing.listed), reserved, for_kept);
        if (auto first = pages.read_first_page(c); !first) {
            if (admission) admission->load()->rows_done(reserved);
            return std::unexpected(first.error());
        }
        return std::optional<Pages>(std::move(pages));
    });
}

// The fetch of a list read again by id: `by_id(c, ids)` gives the rows of `ids` in any order.
template <class Row, class ById>
auto by_ids(ById by_id) {
    return
        [by_id = std::move(by_id)](
            storage::Connection& c, std::span<const storage::Uuid> ids, const storage::ListedRow&,
            const storage::ListedRow*) -> ApiResult<typename RowPages<Row>::Rows> {
            auto rows = by_id(c, ids);
            if (!rows) return std::unexpected(rows.error());
            return in_listed_order<Row>(ids, std::move(*rows));
        };
}

// The check of what hangs on a block (its versions, comments, backlinks): the caller may read
// the block.
inline auto block_readable(const storage::Uuid& block_id, std::string identity) {
    return [block_id, me = std::move(identity)](storage::Connection& c) -> ApiResult<void> {
        auto block = load_block_for(c, block_id, me, PermissionLevel::Read);
        if (!block) return std::unexpected(block.error());
        return {};
    };
}

// The reader of the rows of a block, listed by id: `count(c, block_id)`, `list(c, block_id)` and
// `by_id(c, ids)` are its list's storage functions, and the caller's read on the block is checked
// before the list is opened and again before each later page.
template <class Row, class Count, class List, class ById>
ListReader<Row> block_list(const storage::Uuid& block_id, const Caller& caller, Count count,
                           List list, ById by_id) {
    ListReader<Row> r;
    r.check = block_readable(block_id, caller.identity);
    r.count = [block_id, count](storage::Connection& c) -> ApiResult<std::int64_t> {
        auto n = count(c, block_id);
        if (!n) return std::unexpected(n.error());
        return *n;
    };
    r.list = [block_id, list](storage::Connection& c, std::size_t,
                              Listing<Row>& listing) -> ApiResult<void> {
        auto read = list(c, block_id, listing.list_each());
        if (!read) return std::unexpected(read.error());
        return {};
    };
    r.pages.fetch = by_ids<Row>(std::move(by_id));
    return r;
}

}  // namespace kuv::api::ops
