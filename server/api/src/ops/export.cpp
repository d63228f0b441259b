#include "kuv/api/ops/export.hpp"

#include "kuv/platform/time.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::api::ops {

ApiResult<ExportListing> ExportListing::open(const AppState& state, const Caller& caller) {
    return state.pool.run([&](storage::Connection& c) -> ApiResult<ExportListing> {
        auto tx = storage::ReadTransaction::begin(c);
        if (!tx) return std::unexpected(tx.error());
        auto identity = storage::fetch_identity(c, caller.identity);
        if (!identity) return std::unexpected(identity.error());
        if (!*identity) return std::unexpected(ApiError::not_found());
        auto boards = storage::fetch_regular_boards(c, caller.identity_id);
        if (!boards) return std::unexpected(boards.error());

        ExportListing l;
        l.blobs_ = state.blobs;
        l.identity_ = {(*identity)->friendly_name, (*identity)->id};
        for (const auto& board : *boards) {
            Board out{board.id.to_string(), board.name, l.notes_.size(), 0};
            auto read = storage::for_each_board_note(c, board.id, [&](storage::Note&& note) {
                l.notes_.push_back({{{},
                                     platform::format_rfc3339(note.created_at),
                                     note.id.to_string(),
                                     std::string(storage::note_type_word(note.note_type)),
                                     platform::format_rfc3339(note.updated_at)},
                                    std::move(note.blob_key)});
            });
            if (!read) return std::unexpected(read.error());
            out.end = l.notes_.size();
            l.boards_.push_back(std::move(out));
        }
        l.exported_at_ = platform::format_rfc3339(platform::now_utc());
        return l;
    });
}

ApiResult<ExportNote> ExportListing::note(std::size_t b, std::size_t n) const {
    const Note& row = notes_[boards_[b].begin + n];
    ExportNote out = row.record;
    if (!storage::is_valid_blob_key(row.blob_key)) return out;
    auto blob = blobs_->get(row.blob_key);
    if (blob) {
        out.content = platform::to_string(*blob);
        return out;
    }
    if (blob.error().kind() == storage::StorageError::Kind::BlobNotFound) return out;
    return std::unexpected(ApiError(blob.error()));
}

}  // namespace kuv::api::ops
