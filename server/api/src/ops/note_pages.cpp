#include "kuv/api/ops/note_pages.hpp"

#include <algorithm>

#include "kuv/storage/query.hpp"

namespace kuv::api::ops {
namespace {

// Notes whose rows one read brings back.
constexpr std::size_t kPage = storage::kNotesPerRead;

}  // namespace

ApiResult<void> NotePages::read_rows(storage::Connection& c, std::size_t from) {
    const std::size_t to = std::min(ids_.size(), from + kPage);
    page_.clear();
    page_begin_ = from;
    auto rows = storage::fetch_notes(c, std::span(ids_).subspan(from, to - from));
    if (!rows) return std::unexpected(rows.error());
    page_ = std::move(*rows);
    return {};
}

ApiResult<void> NotePages::read_first_page(storage::Connection& c) {
    return read_rows(c, 0);
}

ApiResult<void> NotePages::read_page(std::size_t from) {
    auto read = pool_.run([&](storage::Connection& c) -> ApiResult<void> {
        auto tx = storage::ReadTransaction::begin(c);
        if (!tx) return std::unexpected(tx.error());
        if (recheck_) {
            if (auto r = recheck_(c); !r) return r;
        }
        return read_rows(c, from);
    });
    if (!read) page_.clear();  // read again when asked again
    return read;
}

ApiResult<const storage::Note*> NotePages::row(std::size_t at) {
    if (at < page_begin_ || at >= page_begin_ + page_.size()) {
        if (auto read = read_page(at); !read) return std::unexpected(read.error());
    }
    const auto& row = page_[at - page_begin_];
    return row ? &*row : nullptr;
}

}  // namespace kuv::api::ops
