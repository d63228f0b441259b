#pragma once
// The rows of a long list (the note list, the outline, a block's versions and comments, backlinks,
// the note titles, the export's notes), kept for its reader in the order and of the one view read
// first, and handed out one at a time as its answer is written, so that however slowly the reader
// takes the text, the writer holds a page of rows, not the list:
//
// - The first rows may be kept as the first read gave them (`kept`), up to kKeptBytes and no more
//   than the text made at once takes (ops/open_pages.hpp): a list answered whole takes no read
//   after its first, as one read whole did, and a longer one keeps no rows that would wait for its
//   reader.
// - The rest are kept as their ids (`listed`, 16 bytes a row, and a row for each page) and read
//   again a page at a time, in a read transaction of its own, only when the answer gets to them.
//
// A page ends once its rows' bytes, each with what its record takes (kRowBytes), reach kPageBytes,
// so that a few large rows make a page, many empty ones do not make one without bound, and one row
// larger than that is a page of its own; listed rows are cut into pages as they are listed. No row
// is handed out once the caller's own credential was deleted (`stop`). Each page read again runs
// the list's `check` first (the caller may still read the list) and its `filter` leaves out the
// rows the caller may no longer read; a row deleted since is left out too. A page of kept rows
// after the first is checked and filtered so only once kRecheckAfter has passed since the last
// check (Source::check says why). A page that cannot be read or checked fails, ending an answer
// already begun short (kuv/api/streamed_answer.hpp); it is read again when asked again. What the
// pages keep is admitted to the caller's share before it is kept (bytes_for,
// kuv/api/answer_load.hpp, and ops/open_pages.hpp). Rows are asked for in order; not shared across
// threads.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/platform/limits.hpp"
#include "kuv/storage/db/block_sizes.hpp"
#include "kuv/storage/pool.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::api::ops {

// Rows of `ids` given in any order, in the order of `ids`: none where a row was not given (deleted
// since, or left out by its read).
template <class Row>
std::vector<std::optional<Row>> in_listed_order(std::span<const storage::Uuid> ids,
                                                std::vector<Row> rows) {
    std::ranges::sort(rows, {}, &Row::id);
    std::vector<std::optional<Row>> out(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) {
        auto found = std::ranges::lower_bound(rows, ids[k], {}, &Row::id);
        if (found != rows.end() && found->id == ids[k]) out[k] = std::move(*found);
    }
    return out;
}

// A page ends once its rows' bytes, each with what its record takes, reach this.
inline constexpr std::size_t kRowPageBytes = platform::kDefaultLimits.answer_piece;

// Rows listed to be read again later, kept as small as they may be: their ids, and each page's
// first row as listed (where a list read again by its place finds the page). Pages are cut as rows
// are added, so that a row's size is not kept: a page ends once its rows' bytes, each with
// `row_bytes` (what its record takes in memory), reach kRowPageBytes.
template <class Listed>
class ListedRows {
  public:
    struct Start {
        std::size_t at;
        Listed row;
    };

    explicit ListedRows(std::size_t row_bytes = 0) : row_bytes_(row_bytes) {}

    void reserve(std::size_t rows) { ids_.reserve(rows); }
    // The room its vectors took past their rows goes back: what it keeps is counted by its rows.
    void fit() {
        if (ids_.capacity() > ids_.size() + ids_.size() / 8) ids_.shrink_to_fit();
        if (starts_.capacity() > starts_.size() + starts_.size() / 8) starts_.shrink_to_fit();
    }
    void add(const Listed& row) {
        if (starts_.empty() || page_bytes_ >= kRowPageBytes) {
            starts_.push_back({ids_.size(), row});
            page_bytes_ = 0;
        }
        const auto bytes = static_cast<std::size_t>(std::max<std::int64_t>(row.bytes, 0));
        page_bytes_ += bytes + row_bytes_;
        largest_page_ = std::max(largest_page_, page_bytes_);
        bytes_ += bytes;
        ids_.push_back(row.id);
    }
    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }
    // The bytes of the rows' content, as listed.
    std::size_t bytes() const { return bytes_; }
    // What the largest page's rows take, each with `row_bytes`, as listed.
    std::size_t largest_page() const { return largest_page_; }
    // What the listing itself keeps: its ids and its pages' first rows.
    std::size_t kept_bytes() const {
        return ids_.size() * sizeof(storage::Uuid) + starts_.size() * sizeof(Start);
    }
    std::span<const storage::Uuid> ids() const { return ids_; }
    const std::vector<Start>& starts() const { return starts_; }

  private:
    std::size_t row_bytes_;
    std::vector<storage::Uuid> ids_;
    std::vector<Start> starts_;
    std::size_t page_bytes_ = 0, largest_page_ = 0, bytes_ = 0;
};

template <class Row, class Listed = storage::ListedRow>
class RowPages {
  public:
    using Rows = std::vector<std::optional<Row>>;
    struct Source {
        // Runs before each row is handed out, with no read: fails it once the answer must end (its
        // caller's credential deleted), so that no more of the list is written from then on.
        std::function<ApiResult<void>()> stop;
        // Runs first in each page's read after the first: fails the page once the caller may no
        // longer read the list. A page of kept rows, read in the first view, is checked again
        // (with `filter`) only once kRecheckAfter has passed since the last check: an answer made
        // at once is that view, and one its reader takes slowly is checked as it goes.
        std::function<ApiResult<void>(storage::Connection&)> check;
        // The rows of `ids`, in their order (in_listed_order), none where gone; `first` is the
        // first row of their page as listed, `next` the first of the page after, if any (a list
        // read again by its place).
        std::function<ApiResult<Rows>(storage::Connection&, std::span<const storage::Uuid> ids,
                                      const Listed& first, const Listed* next)>
            fetch;
        // When given, resets the rows of a page (kept or fetched) that the caller may no longer
        // read.
        std::function<ApiResult<void>(storage::Connection&, std::span<std::optional<Row>>)> filter;
        // The bytes of a kept row's content, as its listed row would give them.
        std::function<std::size_t(const Row&)> payload;
    };

    static constexpr std::size_t kPageBytes = kRowPageBytes;
    // Rows kept from the first read at most: about the text of an answer made whole (a list that
    // cannot be whole keeps fewer, ops/open_pages.hpp).
    static constexpr std::size_t kKeptBytes = platform::kDefaultLimits.whole_answer;
    // What a row takes in memory beside its content: its record, and an allocation or two where
    // it has any (a row of ids and words alone, as a backlink, is its record).
    static constexpr std::size_t kRowBytes =
        sizeof(std::optional<Row>) + (std::is_trivially_copyable_v<Row> ? 0 : 64);
    static constexpr std::chrono::milliseconds kRecheckAfter{50};
    using Listing = ListedRows<Listed>;
    static Listing listing() { return Listing(kRowBytes); }

    // What a list keeps at most at once, once listed: its ids and pages, and the larger of the rows
    // kept from the first read (`kept`, as kept_bytes gives them) and its largest later page:
    // kept rows are given back as they are handed out, before any later page is read.
    static std::size_t bytes_for(const Listing& listed, std::size_t kept) {
        return listed.kept_bytes() + std::max(kept, listed.largest_page());
    }
    // What `rows` kept from the first read take.
    static std::size_t kept_bytes(const Rows& rows, const Source& source) {
        std::size_t bytes = 0;
        for (const auto& r : rows)
            bytes += (r && source.payload ? source.payload(*r) : 0) + kRowBytes;
        return bytes;
    }
    // Whether the first read keeps a row of `bytes`, `kept` bytes of rows kept before it (each
    // with kRowBytes): the first one always, the others while they stay within `kept_most`.
    static bool keeps(std::size_t kept, std::size_t bytes, std::size_t kept_most) {
        return kept == 0 || kept + bytes + kRowBytes <= kept_most;
    }

    RowPages() = default;
    // `reserved`: what the answer's load holds for these rows (open_pages admits it), of which
    // `for_kept` only while kept rows remain to be handed out.
    RowPages(storage::Pool pool, Source source, Rows kept, Listing listed, std::size_t reserved = 0,
             std::size_t for_kept = 0)
        : pool_(std::move(pool)),
          source_(std::move(source)),
          kept_(std::move(kept)),
          kept_count_(kept_.size()),
          listed_(std::move(listed)),
          reserved_(reserved),
          for_kept_(std::min(for_kept, reserved)) {
        checked_ = kept_page_end(0);  // the first page was checked by the read that gave it
        listed_bytes_ = listed_.bytes();
        if (source_.payload)
            for (const auto& r : kept_)
                if (r) listed_bytes_ += source_.payload(*r);
    }

    std::size_t size() const { return kept_count_ + listed_.size(); }
    // What the load holds for the rows now.
    std::size_t reserved() const { return reserved_; }
    // What the load may give back since last asked: the room of the kept rows once all were
    // handed out.
    std::size_t give_back() { return std::exchange(given_back_, 0); }
    // The bytes of all the rows' content, as listed.
    std::size_t listed_bytes() const { return listed_bytes_; }

    // Reads the first page on `c`, inside the read that listed the rows (its checks made there):
    // a list of one page takes no second read. Nothing to read when rows were kept.
    ApiResult<void> read_first_page(storage::Connection& c) {
        if (kept_count_ > 0 || listed_.empty()) return {};
        return read_listed(c, 0);
    }

    // Row `at`, read with its page when that is not the page read last; null when the row was
    // deleted since or left out. Valid, and its bytes the caller's to take, until the next call;
    // the kept rows before it are given back.
    ApiResult<Row*> row(std::size_t at) {
        if (at < next_) return std::unexpected(ApiError::internal("a row page asked for again"));
        if (source_.stop)
            if (auto r = source_.stop(); !r) return std::unexpected(r.error());
        for (; next_ < std::min(at, kept_count_); ++next_) kept_[next_].reset();
        next_ = at;
        if (at < kept_count_) {
            if (at >= checked_) {
                const std::size_t end = kept_page_end(at);
                if (Clock::now() >= checked_at_ + kRecheckAfter) {
                    auto checked = in_read([&](storage::Connection& c) -> ApiResult<void> {
                        if (!source_.filter) return {};
                        return source_.filter(c, std::span(kept_).subspan(at, end - at));
                    });
                    if (!checked) return std::unexpected(checked.error());
                }
                checked_ = end;
            }
            auto& r = kept_[at];
            return r ? &*r : nullptr;
        }
        if (!kept_.empty()) {  // all handed out
            Rows().swap(kept_);
            reserved_ -= for_kept_;
            given_back_ += std::exchange(for_kept_, 0);
        }
        if (at < page_begin_ || at >= page_begin_ + page_.size()) {
            auto read = in_read([&](storage::Connection& c) { return read_listed(c, at); });
            if (!read) {
                page_.clear();  // read again when asked again
                return std::unexpected(read.error());
            }
        }
        auto& r = page_[at - page_begin_];
        return r ? &*r : nullptr;
    }

  private:
    // Where the page of kept rows from `from` ends: once its bytes reach kPageBytes, at one row at
    // least, never past the kept rows.
    std::size_t kept_page_end(std::size_t from) const {
        std::size_t end = from, bytes = 0;
        while (end < kept_count_ && (end == from || bytes < kPageBytes)) {
            const auto& r = kept_[end++];
            bytes += (r && source_.payload ? source_.payload(*r) : 0) + kRowBytes;
        }
        return end;
    }

    // `f(connection)` in a read transaction of its own, after the list's check.
    template <class F>
    ApiResult<void> in_read(F f) {
        return pool_.run([&](storage::Connection& c) -> ApiResult<void> {
            auto tx = storage::ReadTransaction::begin(c);
            if (!tx) return std::unexpected(tx.error());
            if (source_.check) {
                if (auto r = source_.check(c); !r) return r;
            }
            checked_at_ = Clock::now();
            return f(c);
        });
    }

    // The listed rows from `at` to the end of their page, as read now.
    ApiResult<void> read_listed(storage::Connection& c, std::size_t at) {
        page_.clear();
        page_begin_ = at;
        const std::size_t k = at - kept_count_;
        const auto& starts = listed_.starts();
        while (start_ + 1 < starts.size() && starts[start_ + 1].at <= k) ++start_;
        const std::size_t end = start_ + 1 < starts.size() ? starts[start_ + 1].at : listed_.size();
        const auto* next = start_ + 1 < starts.size() ? &starts[start_ + 1].row : nullptr;
        const auto ids = listed_.ids().subspan(k, end - k);
        auto rows = source_.fetch(c, ids, starts[start_].row, next);
        if (!rows) return std::unexpected(rows.error());
        if (source_.filter) {
            if (auto r = source_.filter(c, *rows); !r) return r;
        }
        page_ = std::move(*rows);
        return {};
    }

    storage::Pool pool_;
    Source source_;
    Rows kept_;  // given back once all were handed out
    std::size_t kept_count_ = 0;
    Listing listed_;
    std::size_t reserved_ = 0, for_kept_ = 0, given_back_ = 0;
    std::size_t listed_bytes_ = 0;
    std::size_t next_ = 0;     // rows before it were handed out
    std::size_t checked_ = 0;  // kept rows before it were checked
    using Clock = std::chrono::steady_clock;
    Clock::time_point checked_at_ = Clock::now();  // the last check, the first read's at first
    std::size_t start_ = 0;                        // the listed page read last
    // Rows [page_begin_, page_begin_ + page_.size()), as read last.
    std::size_t page_begin_ = 0;
    Rows page_;
};

}  // namespace kuv::api::ops
