#pragma once
// The notes of a long answer kept for its reader as their ids alone (16 bytes a note), in the
// order and of the one view read first, and their rows read again a page at a time only as the
// answer is written: its writer holds one page of rows however slowly its reader takes the text.
// The export and the note list keep their notes so. A note deleted since is left out; a page
// that cannot be read fails its notes, and an answer already begun then ends short
// (routes/streamed_answer.hpp).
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

    // What the ids of `count` notes take: the hold to admit, from a count, before they are read.
    static std::size_t bytes_for(std::size_t count) { return count * sizeof(storage::Uuid); }

    void reserve(std::size_t count) { ids_.reserve(count); }
    void add(const storage::Uuid& id) { ids_.push_back(id); }
    std::size_t size() const { return ids_.size(); }
    std::size_t bytes() const { return ids_.capacity() * sizeof(storage::Uuid); }

    // Reads the first page's rows on `c`, inside the read that listed the ids: a list of one
    // page takes no second read, and a longer one starts with one page fewer to read.
    ApiResult<void> read_first_page(storage::Connection& c);

    // The row of note `at`, read with its page when that is not the page read last; null when
    // the note was deleted since. Valid until the next call.
    ApiResult<const storage::Note*> row(std::size_t at);

  private:
    ApiResult<void> read_page(std::size_t from);
    ApiResult<void> read_rows(storage::Connection& c, std::size_t from);

    storage::Pool pool_;
    Recheck recheck_;
    std::vector<storage::Uuid> ids_;
    // Notes [page_begin_, page_begin_ + page_.size()) of `ids_`, as read last.
    std::size_t page_begin_ = 0;
    std::vector<std::optional<storage::Note>> page_;
};

}  // namespace kuv::api::ops
