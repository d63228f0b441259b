#pragma once
// How every long list is opened for its answer (kuv/api/ops/row_pages.hpp), in one read
// transaction: the answer is registered among its caller's live streams, the caller's own
// credential and what it must be allowed are checked, its rows counted, room for the list's ids
// and for the rows it keeps admitted to the caller's share before they are read (RowsRoom, which
// gives it back on every path but the one that hands it to the pages), then its rows (kept) and
// ids (listed) are read, what they keep admitted to the byte, and its first page read. The list
// operations of blocks.cpp, block_links.cpp, block_versions.cpp, block_comments.cpp, notes.cpp,
// note_listing.cpp and export.cpp open theirs here; the rows of one block (its versions, its
// comments) through `block_list`.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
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

    // The rows counted before the listing (none without an admission, which counts them).
    std::size_t count = 0;

    // Room for the rows kept, made once for as many as may be kept of `kept_most` bytes (the
    // room a vector doubles into would be past what was admitted).
    void reserve_kept(std::size_t kept_most) {
        kept.reserve(std::min(count, kept_most / RowPages<Row, Listed>::kRowBytes + 1));
    }
    // Lists each row handed to it, in order, as storage reads them: nothing else keeps them.
    storage::ListedSink list_each() {
        return [this](const storage::ListedRow& row) { listed.add(row); };
    }
    // What is kept is counted by its rows: the room its vectors took past them goes back.
    void fit() {
        listed.fit();
        if (kept.capacity() > kept.size() + kept.size() / 8) kept.shrink_to_fit();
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

// Room for a list's rows in its answer's load (AnswerLoad::admit), from before they are read
// until the pages that keep them take it over: whatever path the opening takes short of that, the
// room goes back when this goes. Without an admission it holds nothing.
class RowsRoom {
  public:
    explicit RowsRoom(AnswerAdmission* admission) : admission_(admission) {}
    RowsRoom(const RowsRoom&) = delete;
    RowsRoom& operator=(const RowsRoom&) = delete;
    ~RowsRoom() { give_back(bytes_); }

    // Room for `bytes` more, asked of the admission even for none (an answer's first list takes
    // its room for text with it): false, and nothing taken, where that does not fit (the
    // admission's refused() then says what was asked).
    bool take(std::size_t bytes) {
        if (!admission_) return true;
        if (!admission_->admit(bytes)) return false;
        bytes_ += bytes;
        return true;
    }
    // Room for `bytes` in all: the rest given back, or more taken.
    bool resize(std::size_t bytes) {
        if (bytes >= bytes_) return bytes == bytes_ || take(bytes - bytes_);
        give_back(bytes_ - bytes);
        bytes_ = bytes;
        return true;
    }
    std::size_t bytes() const { return bytes_; }
    // The pages hold the room from now on (RowPages::reserved), and give it back themselves.
    void hand_on() { bytes_ = 0; }

  private:
    void give_back(std::size_t bytes) {
        if (bytes > 0) admission_->load()->rows_done(bytes);
    }

    AnswerAdmission* admission_;
    std::size_t bytes_ = 0;
};

// The steps of open_pages, in its order.
namespace opening {

// What a list keeps beside its rows' own bytes, known before they are read.
struct ListSize {
    std::size_t rows = 0;
    std::size_t extra = 0;  // the rows' extra bytes and the answer's own (ListReader::extra)
};

template <class Row, class Listed>
ApiResult<ListSize> count(storage::Connection& c, const ListReader<Row, Listed>& reader) {
    auto n = reader.count(c);
    if (!n) return std::unexpected(n.error());
    ListSize size;
    size.rows = static_cast<std::size_t>(std::max<std::int64_t>(*n, 0));
    size.extra = size.rows * reader.row_extra;
    if (reader.extra) {
        auto more = reader.extra(c);
        if (!more) return std::unexpected(more.error());
        size.extra += *more;
    }
    return size;
}

// The bytes of rows the first read keeps at most. Rows kept from it save reads, not memory, and
// only those of the text made at once save a read that the reader is about to need: an answer
// that may be whole makes all its text before any is sent, any other its head (whole_budget). A
// row kept past that would be held for as long as its reader takes the text before it, however
// fast it reads, to save a page's read. (Without an admission the count is not read: as for a
// list that may be whole.)
template <class Row, class Listed>
std::size_t kept_most(const ListReader<Row, Listed>& reader, const ListSize& size) {
    using Pages = RowPages<Row, Listed>;
    if (!reader.keeps_rows) return 0;
    return std::min(Pages::kKeptBytes, whole_budget(size.rows, reader.least_bytes));
}

// Room for the ids and the kept rows, before they are read: where they do not fit beside the
// caller's other answers, the list keeps a page's worth of rows. False when not even that fits.
template <class Pages>
bool admit_room(RowsRoom& room, const ListSize& size, std::size_t& kept_most) {
    const auto room_for = [&] {
        return size.rows * sizeof(storage::Uuid) + kept_most + size.extra;
    };
    if (room.take(room_for())) return true;
    if (kept_most <= Pages::kPageBytes) return false;
    kept_most = Pages::kPageBytes;
    return room.take(room_for());
}

// What the listing keeps, to the byte: the room admitted shrinks to it, or grows where a later
// page is larger than the room of the rows not kept (fewer kept rows would not make that page
// smaller). False when the growth does not fit.
template <class Pages>
bool admit_exact(RowsRoom& room, const typename Pages::Listing& listed, std::size_t kept,
                 const ListSize& size) {
    return room.resize(Pages::bytes_for(listed, kept) + size.extra);
}

}  // namespace opening

// The list's pages, or none when the admission refused them (its refused() says what did not
// fit, and AnswerRefusal what that means). Without an admission nothing is counted or watched
// (the operations used alone).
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
    return state.pool.run([&](storage::Connection& c) -> ApiResult<std::optional<Pages>> {
        auto tx = storage::ReadTransaction::begin(c);
        if (!tx) return std::unexpected(tx.error());
        // The caller's own credential, then what the list asks of it.
        if (auto r = require_admitted(c, caller); !r) return std::unexpected(r.error());
        if (auto r = stop(); !r) return std::unexpected(r.error());
        if (reader.check)
            if (auto r = reader.check(c); !r) return std::unexpected(r.error());
        // How many rows, and room for them before they are read.
        opening::ListSize size;
        if (admission) {
            auto counted = opening::count(c, reader);
            if (!counted) return std::unexpected(counted.error());
            size = *counted;
        }
        std::size_t kept_most = opening::kept_most(reader, size);
        RowsRoom room(admission);
        if (!opening::admit_room<Pages>(room, size, kept_most)) return std::optional<Pages>();
        // The listing: the rows kept, the rest as ids in the room admitted for them.
        Listing<Row, Listed> listing;
        listing.count = size.rows;
        listing.listed.reserve(size.rows);
        if (auto listed = reader.list(c, kept_most, listing); !listed)
            return std::unexpected(listed.error());
        listing.fit();
        // What it keeps, admitted to the byte.
        auto source = std::move(reader.pages);
        source.stop = stop;
        source.check = reader.check;
        const std::size_t kept = Pages::kept_bytes(listing.kept, source);
        if (!opening::admit_exact<Pages>(room, listing.listed, kept, size))
            return std::optional<Pages>();
        const std::size_t for_kept =
            admission ? kept - std::min(kept, listing.listed.largest_page()) : 0;
        // The first page, read in the listing's view.
        Pages pages(state.pool, std::move(source), std::move(listing.kept),
                    std::move(listing.listed), room.bytes(), for_kept);
        if (auto first = pages.read_first_page(c); !first) return std::unexpected(first.error());
        room.hand_on();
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
