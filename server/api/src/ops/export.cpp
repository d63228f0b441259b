#include "kuv/api/ops/export.hpp"

#include "kuv/platform/time.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::api::ops {

std::size_t ExportListing::bytes() const {
    std::size_t n = notes_.bytes() + boards_.capacity() * sizeof(Board);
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
        l.pool_ = state.pool;
        l.identity_ = {(*identity)->friendly_name, (*identity)->id};
        std::size_t total = 0;
        for (const auto& board : *boards) {
            auto count = storage::count_board_notes(c, board.id);
            if (!count) return std::unexpected(count.error());
            l.boards_.push_back({board.id.to_string(), board.name, total, 0});
            total += static_cast<std::size_t>(*count);
        }
        // The whole hold at once, before the notes are read: an export admitted is never
        // refused halfway, and one refused has read nothing it gives up.
        if (!admission.admit(l.bytes() + NotePages::bytes_for(total))) return std::nullopt;
        l.notes_ = NotePages(state.pool, {});
        l.notes_.reserve(total);
        for (std::size_t b = 0; b < l.boards_.size(); ++b) {
            auto read = storage::for_each_board_note_id(
                c, (*boards)[b].id, [&](const storage::Uuid& id) { l.notes_.add(id); });
            if (!read) return std::unexpected(read.error());
            l.boards_[b].end = l.notes_.size();
        }
        if (auto first = l.notes_.read_first_page(c); !first) return std::unexpected(first.error());
        l.exported_at_ = platform::format_rfc3339(platform::now_utc());
        return l;
    });
}

ApiResult<std::optional<ExportNote>> ExportListing::note(std::size_t b, std::size_t n) {
    auto row = notes_.row(boards_[b].begin + n);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
    std::optional<storage::Note> again;  // the row read again, when its blob was gone
    const storage::Note* note = *row;
    // A deletion removes the row first and the blob after: a blob gone since the page was read
    // is looked up again with its row, and a note whose row is gone too is left out, so that a
    // record is the note as it was or none, never one with content it never had. A row that
    // names another blob now (rewritten meanwhile) is written as it is now.
    for (int tries = 0;; ++tries) {
        auto content = read_content(*note);
        if (!content) return std::unexpected(content.error());
        if (*content || tries == 2) return export_note(*note, content->value_or(std::string()));
        auto now = pool_.run(storage::fetch_note, note->id);
        if (!now) return std::unexpected(ApiError(now.error()));
        if (!*now) return std::nullopt;
        if ((*now)->blob_key == note->blob_key) return export_note(**now, {});
        again = std::move(**now);
        note = &*again;
    }
}

ApiResult<std::optional<std::string>> ExportListing::read_content(const storage::Note& note) const {
    if (!storage::is_valid_blob_key(note.blob_key)) return std::string();
    auto blob = blobs_->get(note.blob_key);
    if (blob) return platform::to_string(*blob);
    if (blob.error().kind() == storage::StorageError::Kind::BlobNotFound) return std::nullopt;
    return std::unexpected(ApiError(blob.error()));
}

ExportNote ExportListing::export_note(const storage::Note& note, std::string content) {
    return ExportNote{std::move(content), platform::format_rfc3339(note.created_at),
                      note.id.to_string(), std::string(storage::note_type_word(note.note_type)),
                      platform::format_rfc3339(note.updated_at)};
}

}  // namespace kuv::api::ops
