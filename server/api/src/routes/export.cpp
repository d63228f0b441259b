// GET "/export": the caller's identity, its regular boards and their notes with each note's
// content blob, as one JSON document built in memory. Journal and pages boards, and everything
// shared with the caller, are left out. Reads only; no change event.
#include <string>

#include <nlohmann/json.hpp>

#include "kuv/api/handler.hpp"
#include "kuv/platform/json/writer.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/notes.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {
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

HandlerResult export_data(const AppState& state, const Caller& caller, http::Request&) {
    auto identity = state.pool.run(storage::fetch_identity, caller.identity);
    if (!identity) return reject(identity.error());
    if (!*identity) return reject(ApiError::not_found());
    auto boards = state.pool.run(storage::fetch_regular_boards, caller.identity_id);
    if (!boards) return reject(boards.error());

    // Objects keep their members in byte order of the names whatever the order they are set in;
    // the writer takes each content as text and replaces ill-formed UTF-8 with U+FFFD.
    nlohmann::json board_list = nlohmann::json::array();
    for (const auto& board : *boards) {
        auto notes = state.pool.run(storage::fetch_board_notes, board.id);
        if (!notes) return reject(notes.error());
        nlohmann::json note_list = nlohmann::json::array();
        for (const auto& note : *notes) {
            auto content = note_content(*state.blobs, note.blob_key);
            if (!content) return reject(content.error());
            note_list.push_back({
                {"content", std::move(*content)},
                {"created_at", platform::format_rfc3339(note.created_at)},
                {"id", note.id.to_string()},
                {"type", std::string(storage::note_type_word(note.note_type))},
                {"updated_at", platform::format_rfc3339(note.updated_at)},
            });
        }
        board_list.push_back(
            {{"id", board.id.to_string()}, {"name", board.name}, {"notes", std::move(note_list)}});
    }
    nlohmann::json document = {
        {"boards", std::move(board_list)},
        {"exported_at", platform::format_rfc3339(platform::now_utc())},
        {"identity", {{"friendly_name", (*identity)->friendly_name}, {"id", (*identity)->id}}},
    };
    return http::json_response(http::Status::ok, json::write_json(document));
}

}  // namespace kuv::api
