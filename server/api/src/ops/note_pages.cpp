#include "kuv/api/ops/note_pages.hpp"

#include <limits>

#include "kuv/storage/query.hpp"

namespace kuv::api::ops {

std::size_t NotePages::row_bytes(const storage::Note& note) {
    auto size_of = [](const auto& member) -> std::size_t { return member ? member->size() : 0; };
    return sizeof(std::optional<storage::Note>) + note.content.size() + size_of(note.thumbnail) +
           note.color.size() + note.blob_key.size() + size_of(note.title) +
           size_of(note.journal_date);
}

void NotePages::keep_only(std::size_t keep) {
    if (keep >= kept_) return;
    std::vector<std::optional<storage::Note>> rows = std::move(page_);
    page_.clear();
    page_.reserve(keep);
    kept_bytes_ = 0;
    for (std::size_t i = 0; i < keep; ++i) {
        kept_bytes_ += row_bytes(*rows[i]);
        page_.push_back(std::move(rows[i]));
    }
    kept_ = size_ = keep;
    // A kept row's place is known to its position only: a page is looked for from the first
    // note at that position, which finds it as well.
    for (std::size_t i = keep; i < rows.size(); ++i) {
        if (board_)
            add(rows[i]->id, {rows[i]->position, std::numeric_limits<std::int64_t>::min()});
        else
            add(rows[i]->id);
    }
}

ApiResult<void> NotePages::read_rows(storage::Connection& c, std::size_t from) {
    page_.clear();
    kept_bytes_ = 0;
    handed_.reset();
    page_begin_ = from;
    if (from >= size_) return {};
    const std::size_t page = (from - kept_) / kPage;
    Ids& ids = pages_[page];
    auto rows = [&] {
        if (!board_) return storage::fetch_notes(c, ids);
        std::optional<storage::NotePlace> end;
        if (page + 1 < starts_.size()) end = starts_[page + 1];
        return storage::fetch_board_notes_at(c, *board_, ids, starts_[page], end);
    }();
    if (!rows) return std::unexpected(rows.error());
    page_ = std::move(*rows);
    Ids().swap(ids);
    pages_read_ = page + 1;
    return {};
}

ApiResult<void> NotePages::read_first_page(storage::Connection& c) {
    if (kept_ > 0) return {};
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
    if (!read) {  // read again when asked again
        page_.clear();
        kept_bytes_ = 0;
        handed_.reset();
    }
    return read;
}

ApiResult<const storage::Note*> NotePages::row(std::size_t at) {
    // A kept row handed out is given back once the next row is asked for: its record is made.
    if (handed_ && page_begin_ == 0 && *handed_ < page_.size() && page_[*handed_]) {
        kept_bytes_ -= row_bytes(*page_[*handed_]);
        page_[*handed_].reset();
    }
    handed_.reset();
    // Kept rows given back and ids of pages already read are gone: rows come in order.
    auto again = [] { return std::unexpected(ApiError::internal("a note page asked for again")); };
    if (at < kept_) {
        if (page_begin_ != 0 || at >= page_.size() || !page_[at]) return again();
        handed_ = at;
        return &*page_[at];
    }
    if (at < page_begin_ || at >= page_begin_ + page_.size()) {
        if ((at - kept_) / kPage < pages_read_) return again();
        if (auto read = read_page(at - (at - kept_) % kPage); !read)
            return std::unexpected(read.error());
    }
    const auto& row = page_[at - page_begin_];
    return row ? &*row : nullptr;
}

}  // namespace kuv::api::ops
