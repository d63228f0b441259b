#include "kuv/api/ops/export.hpp"

#include "kuv/platform/time.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/notes.hpp"

namespace kuv::api::ops {
namespace {

// A note without a blob (never uploaded, or a key under which nothing can be stored) exports
// empty content. Any other read failure fails the export: an empty content there would pass a
// damaged store off as an empty note in what may be the user's only copy.
ApiResult<std::string> note_content(storage::BlobStore& blobs, const std::string& key) {
    if (!storage::is_valid_blob_key(key)) return std::string();
    auto blob = blobs.get(key);
    if (blob) return platform::to_string(*blob);
    if (blob.error().kind() == storage::StorageError::Kind::BlobNotFound) return std::string();
    return std::unexpected(ApiError(blob.error()));
}

}  // namespace

ApiResult<ExportDocument> export_data(const AppState& state, const Caller& caller) {
    auto identity = state.pool.run(storage::fetch_identity, caller.identity);
    if (!identity) return std::unexpected(identity.error());
    if (!*identity) return std::unexpected(ApiError::not_found());
    auto boards = state.pool.run(storage::fetch_regular_boards, caller.identity_id);
    if (!boards) return std::unexpected(boards.error());

    ExportDocument document;
    for (const auto& board : *boards) {
        auto notes = state.pool.run(storage::fetch_board_notes, board.id);
        if (!notes) return std::unexpected(notes.error());
        ExportBoard out{board.id.to_string(), board.name, {}};
        for (const auto& note : *notes) {
            auto content = note_content(*state.blobs, note.blob_key);
            if (!content) return std::unexpected(content.error());
            out.notes.push_back({std::move(*content), platform::format_rfc3339(note.created_at),
                                 note.id.to_string(),
                                 std::string(storage::note_type_word(note.note_type)),
                                 platform::format_rfc3339(note.updated_at)});
        }
        document.boards.push_back(std::move(out));
    }
    document.exported_at = platform::format_rfc3339(platform::now_utc());
    document.identity = {(*identity)->friendly_name, (*identity)->id};
    return document;
}

}  // namespace kuv::api::ops
