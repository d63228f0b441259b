// The note tools: one note, a board's notes, deleting a note, its content blob, and search.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/ops/note_listing.hpp"
#include "kuv/api/ops/notes.hpp"
#include "kuv/mcp/caller_context.hpp"
#include "ops/mcp_error_map.hpp"
#include "ops/mcp_lists.hpp"
#include "ops/storage_ops.hpp"

namespace kuv::server {
namespace {

// MCP clients get every note as encrypted and never see the share flag.
void for_mcp(api::NoteMetadata& m) {
    m.encrypted = true;
    m.shared = false;
}

}  // namespace

mcp::McpResult<std::vector<api::SuggestionHit>> StorageOps::search(const Ctx&, std::string_view,
                                                                   std::uint64_t) const {
    return std::unexpected(mcp::McpError::invalid_argument(
        "free-form text search is not available on this server; use kuv.list_notes or "
        "kuv.get_note"));
}

mcp::McpResult<api::NoteMetadata> StorageOps::get_note(const Ctx& c,
                                                       const platform::Uuid& id) const {
    auto note = to_mcp(api::ops::get_note(*state_, api_caller(c), id), kNoteNotFound);
    if (note) for_mcp(*note);
    return note;
}

// A note that does not exist is already gone, so deleting it succeeds.
mcp::McpResult<void> StorageOps::delete_note(const Ctx& c, const platform::Uuid& id) const {
    auto done = api::ops::delete_note(*state_, api_caller(c), id);
    if (!done && done.error().kind() == api::ApiError::Kind::NotFound) return {};
    return to_mcp(std::move(done), kNoteNotFound);
}

mcp::McpResult<mcp::ListText> StorageOps::list_notes(const Ctx& c,
                                                     const platform::Uuid& board_id) const {
    return list_text(*state_, c, [&](api::AnswerAdmission& admission) {
        return api::ops::open_board_notes(*state_, api_caller(c), board_id, admission,
                                          api::ListForm::indented, for_mcp);
    });
}

// A blob never uploaded is reported as the storage error that names its key.
mcp::McpResult<platform::Bytes> StorageOps::download_audio(const Ctx& c,
                                                           const platform::Uuid& note_id) const {
    return to_mcp(api::ops::read_stored_blob(*state_, api_caller(c), note_id), kNoteNotFound);
}

mcp::McpResult<void> StorageOps::upload_audio(const Ctx& c, const platform::Uuid& note_id,
                                              platform::Bytes bytes) const {
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return to_mcp(api::ops::write_blob(*state_, api_caller(c), note_id, view), kNoteNotFound);
}

}  // namespace kuv::server
