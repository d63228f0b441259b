// The note tools: one note, a board's notes, deleting a note, its content blob, and search.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/ops/note_listing.hpp"
#include "kuv/api/ops/notes.hpp"
#include "ops/mcp_caller.hpp"
#include "ops/mcp_error_map.hpp"
#include "ops/mcp_pages.hpp"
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

// The board's notes are read at once, in one view; their records are made from rows read again
// a page at a time as the answer is written. What the listing keeps for that is admitted to the
// caller's share of the answer memory from the board's count, as the REST list's is, and held
// until the answer is done with it, shrinking as pages are read: a reply sent as its reader takes
// it keeps the ids for as long. A listing that does not fit is refused with the text of a REST
// list refused so; a page that cannot be read makes the answer that tool error instead.
mcp::McpResult<json::Pages<api::NoteMetadata>> StorageOps::list_notes(
    const Ctx& c, const platform::Uuid& board_id) const {
    api::AnswerAdmission admission(state_->answer_memory, c.identity_id.to_string());
    auto listing = to_mcp(api::ops::NoteListing::open(*state_, api_caller(c), board_id, admission),
                          kNoteNotFound);
    if (!listing) return std::unexpected(std::move(listing.error()));
    if (!*listing)
        return std::unexpected(mcp::McpError::other(std::string(api::kAnswersBusyMessage)));
    return held_pages<api::NoteMetadata>(
        std::make_shared<api::ops::NoteListing>(std::move(**listing)), std::move(admission).load(),
        [](api::ops::NoteListing& l, std::size_t begin, std::size_t end) {
            auto notes = l.records(begin, end);
            if (notes)
                for (auto& m : *notes) for_mcp(m);
            return notes;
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
