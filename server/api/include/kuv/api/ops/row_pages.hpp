#pragma once
// The rows of a long list (the outline, a block's versions, its comments, the note titles) kept
// for its reader as their ids and sizes alone (storage::ListedRow, 24 bytes a row), in the order
// and of the one view read first, and read again a page at a time only as the answer is written:
// its writer holds one page of rows however slowly its reader takes the text. A page ends once its
// rows' bytes, each with what its record takes (kRowBytes), reach kPageBytes (about one piece of
// text's worth), so that a few large rows make a page, many empty ones do not make one without
// bound, and one row alone larger than that is a page of its own. Each page is read in a read
// transaction of its own by the list's `ReadPage`, which checks again what the first read
// checked before it reads (the caller's permission), so that what was given up since is not
// read; a row deleted since is left out, and a page that cannot be read fails, ending an answer
// already begun short (kuv/api/streamed_answer.hpp). Rows are asked for in order; not shared
// across threads.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/platform/limits.hpp"
#include "kuv/storage/db/block_sizes.hpp"
#include "kuv/storage/pool.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::api::ops {

template <class Row>
class RowPages {
  public:
    // The rows of `ids` the caller may still read, in any order, on a connection in a read
    // transaction; a failure (the permission gone too) fails the page.
    using ReadPage = std::function<ApiResult<std::vector<Row>>(storage::Connection&,
                                                               std::span<const storage::Uuid>)>;

    static constexpr std::size_t kPageBytes = platform::kDefaultLimits.answer_piece;
    // What a row takes in memory beside its bytes: its record, and an allocation or two.
    static constexpr std::size_t kRowBytes = sizeof(Row) + 64;

    // What a list of `size` keeps at most at once, to be admitted before its ids are read: the
    // ids, and its largest page (under kPageBytes of rows, and the largest row beyond them).
    static std::size_t bytes_for(const storage::ListSize& size) {
        const auto rows = static_cast<std::size_t>(size.rows);
        const auto total = static_cast<std::size_t>(size.bytes);
        const auto largest = static_cast<std::size_t>(size.largest);
        const std::size_t page_rows = std::min(rows, kPageBytes / kRowBytes + 1);
        return rows * sizeof(storage::ListedRow) + std::min(total, kPageBytes + largest) +
               page_rows * kRowBytes;
    }

    RowPages() = default;
    RowPages(storage::Pool pool, std::vector<storage::ListedRow> listed, ReadPage read)
        : pool_(std::move(pool)), listed_(std::move(listed)), read_(std::move(read)) {
        for (const auto& r : listed_)
            listed_bytes_ += static_cast<std::size_t>(std::max<std::int64_t>(r.bytes, 0));
    }

    std::size_t size() const { return listed_.size(); }
    // The bytes of all the rows' content and metadata, as listed.
    std::size_t listed_bytes() const { return listed_bytes_; }
    // What the rows keep in memory now: the ids, and the page read last.
    std::size_t bytes() const {
        return listed_.capacity() * sizeof(storage::ListedRow) + page_bytes_;
    }

    // Reads the first page on `c`, inside the read that listed the ids (its checks made there):
    // a list of one page takes no second read.
    ApiResult<void> read_first_page(storage::Connection& c) { return read_rows(c, 0); }

    // Row `at`, read with its page when that is not the page read last; null when the row was
    // deleted since. Valid, and its bytes the caller's to take, until the next call.
    ApiResult<Row*> row(std::size_t at) {
        if (at < page_begin_ || at >= page_begin_ + page_.size()) {
            if (at < page_begin_)
                return std::unexpected(ApiError::internal("a row page asked for again"));
            auto read = pool_.run([&](storage::Connection& c) -> ApiResult<void> {
                auto tx = storage::ReadTransaction::begin(c);
                if (!tx) return std::unexpected(tx.error());
                return read_rows(c, at);
            });
            if (!read) {
                clear_page();  // read again when asked again
                return std::unexpected(read.error());
            }
        }
        auto& r = page_[at - page_begin_];
        return r ? &*r : nullptr;
    }

  private:
    // Rows [from, end) as read now, where the page from `from` ends at kPageBytes.
    ApiResult<void> read_rows(storage::Connection& c, std::size_t from) {
        clear_page();
        page_begin_ = from;
        if (from >= listed_.size()) return {};
        std::size_t end = from, bytes = 0;
        std::vector<storage::Uuid> ids;
        while (end < listed_.size() && (end == from || bytes < kPageBytes)) {
            bytes +=
                static_cast<std::size_t>(std::max<std::int64_t>(listed_[end].bytes, 0)) + kRowBytes;
            ids.push_back(listed_[end++].id);
        }
        auto rows = read_(c, ids);
        if (!rows) return std::unexpected(rows.error());
        std::ranges::sort(*rows, {}, &Row::id);
        page_.resize(ids.size());
        for (std::size_t k = 0; k < ids.size(); ++k) {
            auto found = std::ranges::lower_bound(*rows, ids[k], {}, &Row::id);
            if (found != rows->end() && found->id == ids[k]) page_[k] = std::move(*found);
        }
        page_bytes_ = bytes;
        return {};
    }

    void clear_page() {
        page_.clear();
        page_bytes_ = 0;
    }

    storage::Pool pool_;
    std::vector<storage::ListedRow> listed_;
    ReadPage read_;
    std::size_t listed_bytes_ = 0;
    // Rows [page_begin_, page_begin_ + page_.size()), as read last.
    std::size_t page_begin_ = 0;
    std::vector<std::optional<Row>> page_;
    std::size_t page_bytes_ = 0;
};

}  // namespace kuv::api::ops
