#pragma once
// The notes of a long answer kept for its reader as their ids alone (16 bytes a note), in the
// order and of the one view read first, and their rows read again a page at a time only as the
// answer is written: its writer holds one page of rows however slowly its reader takes the text.
// Rows are asked for in order; the ids of a page are given back once its rows are read, so what
// an answer keeps shrinks as it is written. The first notes may instead be kept as the rows the
// first view read (keep_row), counted while kept: a list whose rows all fit that page takes no
// read after its first, as a list read whole does.
// The export and the note list keep their notes so. A note deleted since is left out; a page
// that cannot be read fails its notes, and an answer already begun then ends short
// (kuv/api/streamed_answer.hpp). The notes of one board added with their places (the list) are
// read again as the board is listed, a page's stretch of it at a time, rather than by id.
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::api::ops {

class NotePages {
  public:
    // Runs first in each page's read transaction: what the answer's first read checked, checked
    // again before rows are read, so that what was given up since is not read.
    using Recheck = std::function<ApiResult<void>(storage::Connection&)>;

    NotePages() = default;
    NotePages(storage::Pool pool, Recheck recheck)
        : pool_(std::move(pool)), recheck_(std::move(recheck)) {}
    // For the notes of `board` in its list order, added with their places.
    NotePages(storage::Pool pool, Recheck recheck, const storage::Uuid& board)
        : pool_(std::move(pool)), recheck_(std::move(recheck)), board_(board) {}

    // Ids kept per page, each page's given back once read.
    static constexpr std::size_t kPage = storage::kNotesPerRead;

    // What the ids of one page take, and where it starts.
    static constexpr std::size_t page_bytes() {
        return kPage * sizeof(storage::Uuid) + sizeof(Ids) + sizeof(storage::NotePlace);
    }
    // What the ids of `count` notes take: the hold to admit, from a count, before they are read.
    static std::size_t bytes_for(std::size_t count) {
        return (count + kPage - 1) / kPage * page_bytes();
    }

    // What a row kept by keep_row is counted as: the note and what its members hold.
    static std::size_t row_bytes(const storage::Note& note);

    void reserve(std::size_t count) {
        pages_.reserve((count + kPage - 1) / kPage);
        if (board_) starts_.reserve((count + kPage - 1) / kPage);
    }
    // Room for `count` rows kept by keep_row, taken before the first: kept rows are large, and
    // each growth would move all of them.
    void reserve_rows(std::size_t count) { page_.reserve(count); }
    // The next note as the row the first view read, before any id is added.
    void keep_row(storage::Note&& note) {
        kept_bytes_ += row_bytes(note);
        page_.emplace_back(std::move(note));
        ++kept_;
        ++size_;
    }
    // The rows kept after the first `keep` kept as their ids instead, before any id is added:
    // a listing whose rows turned out not to fit keeps one page of them.
    void keep_only(std::size_t keep);
    // The next note as its id, its row read with its page.
    void add(const storage::Uuid& id) {
        if (pages_.empty() || pages_.back().size() == kPage) pages_.emplace_back().reserve(kPage);
        pages_.back().push_back(id);
        ++size_;
    }
    // The same for the board's notes, with the note's place in its list order.
    void add(const storage::Uuid& id, const storage::NotePlace& place) {
        if (pages_.empty() || pages_.back().size() == kPage) starts_.push_back(place);
        add(id);
    }
    std::size_t size() const { return size_; }
    // What is still kept: the ids of the pages not read yet, and the rows kept by keep_row that
    // were not asked for yet.
    std::size_t bytes() const { return (pages_.size() - pages_read_) * page_bytes() + kept_bytes_; }

    // Reads the first page's rows on `c`, inside the read that listed the ids: a list of one
    // page takes no second read, and a longer one starts with one page fewer to read. Nothing to
    // read when rows were kept: they are the first page.
    ApiResult<void> read_first_page(storage::Connection& c);

    // The row of note `at`, read with its page when that is not the page read last; null when
    // the note was deleted since. Valid until the next call.
    ApiResult<const storage::Note*> row(std::size_t at);

  private:
    ApiResult<void> read_page(std::size_t from);
    ApiResult<void> read_rows(storage::Connection& c, std::size_t from);

    using Ids = std::vector<storage::Uuid>;

    storage::Pool pool_;
    Recheck recheck_;
    std::optional<storage::Uuid> board_;
    std::vector<storage::NotePlace> starts_;  // with board_, where each page starts
    // Notes [0, kept_) were kept as rows; pages_[p] holds the ids of notes from
    // kept_ + p * kPage on, kPage each, the last one fewer.
    std::size_t kept_ = 0;
    std::size_t kept_bytes_ = 0;  // those of the kept rows still held
    std::vector<Ids> pages_;
    std::size_t size_ = 0;
    std::size_t pages_read_ = 0;         // pages_[0, pages_read_) given back
    std::optional<std::size_t> handed_;  // the kept row handed out last
    // Notes [page_begin_, page_begin_ + page_.size()), as read last.
    std::size_t page_begin_ = 0;
    std::vector<std::optional<storage::Note>> page_;
};

}  // namespace kuv::api::ops
