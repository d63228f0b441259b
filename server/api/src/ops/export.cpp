#include "kuv/api/ops/export.hpp"

#include "kuv/platform/time.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::api::ops {

std::size_t ExportListing::bytes() const {
    std::size_t n =
        notes_.capacity() * sizeof(Note) + keys_.capacity() + boards_.capacity() * sizeof(Board);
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
        l.blobs_ = state.blobs;
        l.identity_ = {(*identity)->friendly_name, (*identity)->id};
        bool refused = false;
        for (const auto& board : *boards) {
            Board out{board.id.to_string(), board.name, l.notes_.size(), 0};
            auto read = storage::for_each_board_note(c, board.id, [&](storage::Note&& note) {
                if (refused) return;
                l.notes_.push_back({note.id, note.created_at, note.updated_at, l.keys_.size(),
                                    static_cast<std::uint32_t>(note.blob_key.size()),
                                    static_cast<std::uint8_t>(note.note_type)});
                l.keys_ += note.blob_key;
                // The rows read so far; the list's spare room is counted once it is trimmed.
                refused = !admission.reading(l.notes_.size() * sizeof(Note) + l.keys_.size());
            });
            if (!read) return std::unexpected(read.error());
            if (refused) return std::nullopt;
            out.end = l.notes_.size();
            l.boards_.push_back(std::move(out));
        }
        l.notes_.shrink_to_fit();
        l.keys_.shrink_to_fit();
        if (!admission.admit(l.bytes())) return std::nullopt;
        l.exported_at_ = platform::format_rfc3339(platform::now_utc());
        return l;
    });
}

ApiResult<ExportNote> ExportListing::note(std::size_t b, std::size_t n) const {
    const Note& row = notes_[boards_[b].begin + n];
    ExportNote out{
        {},
        platform::format_rfc3339(row.created_at),
        row.id.to_string(),
        std::string(storage::note_type_word(static_cast<storage::NoteType>(row.note_type))),
        platform::format_rfc3339(row.updated_at)};
    const std::string blob_key = keys_.substr(row.key_begin, row.key_length);
    if (!storage::is_valid_blob_key(blob_key)) return out;
    auto blob = blobs_->get(blob_key);
    if (blob) {
        out.content = platform::to_string(*blob);
        return out;
    }
    if (blob.error().kind() == storage::StorageError::Kind::BlobNotFound) return out;
    return std::unexpected(ApiError(blob.error()));
}

}  // namespace kuv::api::ops
