#include "kuv/api/ops/note_pages.hpp"

#include "kuv/storage/query.hpp"

namespace kuv::api::ops {

ApiResult<void> NotePages::read_rows(storage::Connection& c, std::size_t from) {
    page_.clear();
    page_begin_ = from;
    if (from >= size_) return {};
    Ids& ids = pages_[from / kPage];
    auto rows = storage::fetch_notes(c, ids);
    if (!rows) return std::unexpected(rows.error());
    page_ = std::move(*rows);
    Ids().swap(ids);
    pages_read_ = from / kPage + 1;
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
        // Ids of pages already read are gone: rows come in order.
        if (at / kPage < pages_read_)
            return std::unexpected(ApiError::internal("a note page asked for again"));
        if (auto read = read_page(at - at % kPage); !read) return std::unexpected(read.error());
    }
    const auto& row = page_[at - page_begin_];
    return row ? &*row : nullptr;
}

}  // namespace kuv::api::ops
