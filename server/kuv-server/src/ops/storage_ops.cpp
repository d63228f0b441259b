/*
 * Answers MCP tool calls with an error value. The methods defined here leave their arguments
 * unread and touch neither the database nor the blob store, so a call changes nothing and can be
 * repeated freely. The search method refuses with its own invalid-argument text, while the others
 * pass their tool's public name to one helper, which keeps their wording the same.
 */
#include "ops/storage_ops.hpp"

namespace kuv::server {
namespace {

// Tools whose shared operation is not part of this server yet answer this error result.
mcp::McpError not_available(std::string_view tool) {
    // The view is copied into a std::string first so that the text can be appended: "kuv.get_note"
    // gives "kuv.get_note is not available on this server yet".
    return mcp::McpError::other(std::string(tool) + " is not available on this server yet");
}

}  // namespace

mcp::McpResult<std::vector<api::SuggestionHit>> StorageOps::search(const Ctx&, std::string_view,
                                                                   std::uint64_t) const {
    // An invalid-argument error, where the other methods here use McpError::other. The query and
    // limit are not looked at, so an empty query gets this answer too.
    return std::unexpected(mcp::McpError::invalid_argument(
        "free-form text search is not available on this server; use kuv.list_notes or "
        "kuv.get_note"));
}

mcp::McpResult<api::NoteMetadata> StorageOps::get_note(const Ctx&, const platform::Uuid&) const {
    return std::unexpected(not_available("kuv.get_note"));
}

mcp::McpResult<void> StorageOps::delete_note(const Ctx&, const platform::Uuid&) const {
    // A default-constructed McpResult<void> would mean success, so the error has to be returned
    // explicitly or the client would believe the note was deleted.
    return std::unexpected(not_available("kuv.delete_note"));
}

mcp::McpResult<std::vector<api::BlockDto>> StorageOps::list_blocks(const Ctx&,
                                                                   const platform::Uuid&) const {
    return std::unexpected(not_available("kuv.list_blocks"));
}

mcp::McpResult<api::BlockDto> StorageOps::append_block(const Ctx&, const platform::Uuid&,
                                                       const api::CreateBlockBody&) const {
    return std::unexpected(not_available("kuv.append_block"));
}

mcp::McpResult<api::BoardResponse> StorageOps::get_board(const Ctx&, const platform::Uuid&) const {
    return std::unexpected(not_available("kuv.get_board"));
}

mcp::McpResult<void> StorageOps::delete_board(const Ctx&, const platform::Uuid&) const {
    return std::unexpected(not_available("kuv.delete_board"));
}

mcp::McpResult<platform::Bytes> StorageOps::download_audio(const Ctx&,
                                                           const platform::Uuid&) const {
    return std::unexpected(not_available("kuv.download_audio"));
}

mcp::McpResult<void> StorageOps::upload_audio(const Ctx&, const platform::Uuid&,
                                              platform::Bytes) const {
    // The bytes arrive by value and are released when the call ends; none of them are stored.
    return std::unexpected(not_available("kuv.upload_audio"));
}

mcp::McpResult<std::vector<api::NoteMetadata>> StorageOps::list_notes(const Ctx&,
                                                                      const platform::Uuid&) const {
    return std::unexpected(not_available("kuv.list_notes"));
}

mcp::McpResult<std::vector<api::BoardResponse>> StorageOps::list_boards(const Ctx&) const {
    // An error rather than an empty vector, which a client would read as having no boards.
    return std::unexpected(not_available("kuv.list_boards"));
}

mcp::McpResult<api::JournalNoteResponse> StorageOps::open_today_journal(const Ctx&) const {
    return std::unexpected(not_available("kuv.open_today_journal"));
}

mcp::McpResult<std::vector<api::JournalNoteResponse>> StorageOps::list_journal(
    const Ctx&, platform::Timestamp) const {
    return std::unexpected(not_available("kuv.list_journal"));
}

}  // namespace kuv::server
