#include "kuv/api/ops/export.hpp"

#include <algorithm>

#include "kuv/platform/time.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::api::ops {

namespace {

// Notes whose metadata one read brings back.
constexpr std::size_t kPage = 256;

}  // namespace

std::size_t ExportListing::bytes() const {
    std::size_t n = ids_.capacity() * sizeof(platform::Uuid) + boards_.capacity() * sizeof(Board);
    for (const auto& b : boards_) n += b.id.capacity() + b.name.capacity();
    return n;
}

ApiResult<std::optional<ExportListing>> ExportListing::open(const AppState& state,
                                                            const Caller& caller,
                                                            AnswerAdmission& admission) {
    using Read = ApiResult<std::optional<ExportListing>>;
    return state.pool.run([&](storage::Connection& c) -> Read {
        auto tx = storage::ReadTransaction::begin(c);
        if (!tx) return std::unexpected(tx.error());
        auto identity = storage::fetch_identity(c, caller.identity);
        if (!identity) return std::unexpected(identity.error());
        if (!*identity) return std::unexpected(ApiError::not_found());
        auto boards = storage::fetch_regular_boards(c, caller.identity_id);
        if (!boards) return std::unexpected(boards.error());

        ExportListing l;
        l.pool_ = state.pool;
        l.blobs_ = state.blobs;
        l.identity_ = {(*identity)->friendly_name, (*identity)->id};
        bool refused = false;
        for (const auto& board : *boards) {
            Board out{board.id.to_string(), board.name, l.ids_.size(), 0};
            auto read = storage::for_each_board_note(c, board.id, [&](storage::Note&& note) {
                if (refused) return;
                l.ids_.push_back(note.id);
                refused = !admission.reading(l.ids_.size() * sizeof(platform::Uuid));
            });
            if (!read) return std::unexpected(read.error());
            if (refused) return std::nullopt;
            out.end = l.ids_.size();
            l.boards_.push_back(std::move(out));
        }
        l.ids_.shrink_to_fit();
        if (!admission.admit(l.bytes())) return std::nullopt;
        l.exported_at_ = platform::format_rfc3339(platform::now_utc());
        return l;
    });
}

ApiResult<void> ExportListing::read_page(std::size_t from) {
    const std::size_t to = std::min(ids_.size(), from + kPage);
    page_.clear();
    page_begin_ = from;
    return pool_.run([&](storage::Connection& c) -> ApiResult<void> {
        auto tx = storage::ReadTransaction::begin(c);
        if (!tx) return std::unexpected(tx.error());
        for (std::size_t i = from; i < to; ++i) {
            auto note = storage::fetch_note(c, ids_[i]);
            if (!note) return std::unexpected(note.error());
            page_.push_back(std::move(*note));
        }
        return {};
    });
}

ApiResult<std::optional<ExportNote>> ExportListing::note(std::size_t b, std::size_t n) {
    const std::size_t at = boards_[b].begin + n;
    if (at < page_begin_ || at >= page_begin_ + page_.size()) {
        if (auto read = read_page(at); !read) return std::unexpected(read.error());
    }
    const auto& row = page_[at - page_begin_];
    if (!row) return std::nullopt;
    ExportNote out{{},
                   platform::format_rfc3339(row->created_at),
                   row->id.to_string(),
                   std::string(storage::note_type_word(row->note_type)),
                   platform::format_rfc3339(row->updated_at)};
    if (!storage::is_valid_blob_key(row->blob_key)) return out;
    auto blob = blobs_->get(row->blob_key);
    if (blob) {
        out.content = platform::to_string(*blob);
        return out;
    }
    if (blob.error().kind() == storage::StorageError::Kind::BlobNotFound) return out;
    return std::unexpected(ApiError(blob.error()));
}

}  // namespace kuv::api::ops
