#include "kuv/api/ops/note_listing.hpp"

#include <iterator>
#include <utility>

#include "kuv/api/ops/note_access.hpp"
#include "kuv/api/ops/notes.hpp"
#include "kuv/storage/db/board_keys.hpp"
#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/shares.hpp"

namespace kuv::api::ops {

ApiResult<NoteListing> NoteListing::open(const AppState& state, const Caller& caller,
                                         const storage::Uuid& board_id, std::int64_t page_size) {
    const std::string board = board_id.to_string();
    const std::string& me = caller.identity;
    return state.pool.run([&](storage::Connection& c) -> ApiResult<NoteListing> {
        if (auto r = require_board_access(c, board, me); !r) return std::unexpected(r.error());
        NoteListing l;
        l.board_id_ = board_id;
        l.page_size_ = page_size;
        auto owner = storage::is_board_owner(c, board, me);
        if (!owner) return std::unexpected(owner.error());

        auto shared_ids = storage::list_owner_shared_note_ids(c, board, me);
        if (!shared_ids) return std::unexpected(shared_ids.error());
        l.shared_.insert(shared_ids->begin(), shared_ids->end());
        l.board_key_ = *owner;
        if (!l.board_key_) {
            auto key = storage::has_board_key(c, board, me);
            if (!key) return std::unexpected(key.error());
            l.board_key_ = *key;
        }
        if (!l.board_key_) {
            auto ids = storage::list_recipient_shared_note_ids(c, board, me);
            if (!ids) return std::unexpected(ids.error());
            l.received_.insert(ids->begin(), ids->end());
        }
        if (auto r = l.read(c); !r) return std::unexpected(r.error());
        return l;
    });
}

ApiResult<void> NoteListing::next(const storage::Pool& pool) {
    return pool.run([&](storage::Connection& c) { return read(c); });
}

ApiResult<std::vector<NoteMetadata>> NoteListing::rest(const storage::Pool& pool) {
    // The pages are kept apart until their count is known: the list is then made at its size
    // once, where growing it page by page would move every note again at each doubling, onto
    // fresh pages of memory.
    std::vector<std::vector<NoteMetadata>> pages;
    std::size_t count = page_.size();
    pages.push_back(std::move(page_));
    while (!done()) {
        if (auto r = next(pool); !r) return std::unexpected(r.error());
        count += page_.size();
        pages.push_back(std::move(page_));
    }
    page_.clear();
    if (pages.size() == 1) return std::move(pages.front());
    std::vector<NoteMetadata> out;
    out.reserve(count);
    for (auto& page : pages) {
        out.insert(out.end(), std::make_move_iterator(page.begin()),
                   std::make_move_iterator(page.end()));
        page = {};
    }
    return out;
}

ApiResult<void> NoteListing::read(storage::Connection& c) {
    auto notes = storage::fetch_board_notes_page(c, board_id_, end_, page_size_);
    if (!notes) return std::unexpected(notes.error());
    end_ = notes->end;
    page_.clear();
    page_.reserve(notes->notes.size());
    for (const storage::Note& note : notes->notes) {
        NoteMetadata m = to_note_metadata(note);
        m.shared = shared_.contains(m.id);
        m.encrypted = board_key_ || received_.contains(m.id);
        page_.push_back(std::move(m));
    }
    return {};
}

}  // namespace kuv::api::ops
