#pragma once
// A board's notes for one caller, read a page at a time. Each page borrows a connection of its
// own for just its read, so an answer sent slowly to its client holds no connection while it
// waits, and memory holds one page rather than the board. The caller's access and the share
// facts that set "shared" and "encrypted" are read once, when the listing opens; a note moved
// while a large board is listed may be seen twice or not at all.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/api/state.hpp"
#include "kuv/storage/db/notes.hpp"

namespace kuv::api::ops {

class NoteListing {
  public:
    static constexpr std::int64_t kPageSize = 200;

    // Checks that the caller may read the board and reads the first page.
    static ApiResult<NoteListing> open(const AppState& state, const Caller& caller,
                                       const storage::Uuid& board_id,
                                       std::int64_t page_size = kPageSize);

    // The page read last; `next` replaces it.
    const std::vector<NoteMetadata>& page() const { return page_; }
    // True once `page` holds the board's last notes.
    bool done() const { return !end_; }
    // Reads the page after the current one.
    ApiResult<void> next(const storage::Pool& pool);
    // The current page and every one after it, in one list.
    ApiResult<std::vector<NoteMetadata>> rest(const storage::Pool& pool);

  private:
    NoteListing() = default;
    ApiResult<void> read(storage::Connection& c);

    storage::Uuid board_id_;
    std::int64_t page_size_ = kPageSize;
    bool board_key_ = false;
    std::unordered_set<std::string> shared_;
    std::unordered_set<std::string> received_;
    std::optional<storage::NotePageEnd> end_;
    std::vector<NoteMetadata> page_;
};

}  // namespace kuv::api::ops
