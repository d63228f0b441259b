/*
 * Implements the mcp::McpOps interface for the server, so the MCP side can call tools without
 * knowing about the application state behind them. Each operation receives its caller's context as
 * an argument and reports failure as a value in its McpResult. The object itself keeps just a
 * shared pointer to the state, set at construction.
 */
#pragma once
// The operations behind the MCP tools, over the application state (database pool and blob
// store). One instance serves every session.
#include <memory>

#include "kuv/api/state.hpp"
#include "kuv/mcp/ops.hpp"

namespace kuv::server {

// The operations are const and take the caller from Ctx. Keep it so: one instance is shared, and a
// caller remembered in a member would carry over into other sessions.
class StorageOps final : public mcp::McpOps {
  public:
    // Takes the pointer by value and moves it in, so an owner passing a temporary pays for no
    // extra reference count change.
    explicit StorageOps(std::shared_ptr<const api::AppState> state) : state_(std::move(state)) {}

    mcp::McpResult<std::vector<api::SuggestionHit>> search(const Ctx&, std::string_view query,
                                                           std::uint64_t limit) const override;
    mcp::McpResult<api::NoteMetadata> get_note(const Ctx&, const platform::Uuid& id) const override;
    mcp::McpResult<void> delete_note(const Ctx&, const platform::Uuid& id) const override;
    mcp::McpResult<mcp::ListText> list_blocks(const Ctx&,
                                              const platform::Uuid& note_id) const override;
    mcp::McpResult<api::BlockDto> append_block(const Ctx&, const platform::Uuid& note_id,
                                               const api::CreateBlockBody& body) const override;
    mcp::McpResult<api::BoardResponse> get_board(const Ctx&,
                                                 const platform::Uuid& id) const override;
    mcp::McpResult<void> delete_board(const Ctx&, const platform::Uuid& id) const override;
    mcp::McpResult<platform::Bytes> download_audio(const Ctx&,
                                                   const platform::Uuid& note_id) const override;
    // Taking the bytes by value lets a caller move a large recording in instead of copying it.
    mcp::McpResult<void> upload_audio(const Ctx&, const platform::Uuid& note_id,
                                      platform::Bytes bytes) const override;
    // The code is a view into the caller's text, so an implementation must copy it to keep it
    // beyond the call.
    mcp::McpResult<api::LinkStatusResponse> link_status(const Ctx&,
                                                        std::string_view code) const override;
    mcp::McpResult<api::LinkInfoResponse> link_info(const Ctx&,
                                                    std::string_view code) const override;
    mcp::McpResult<api::DekResponse> get_dek(const Ctx&,
                                             const platform::Uuid& note_id) const override;
    mcp::McpResult<mcp::ListText> list_notes(const Ctx&,
                                             const platform::Uuid& board_id) const override;
    mcp::McpResult<std::vector<api::BoardResponse>> list_boards(const Ctx&) const override;
    mcp::McpResult<api::JournalNoteResponse> open_today_journal(const Ctx&) const override;
    mcp::McpResult<std::vector<api::JournalNoteResponse>> list_journal(
        const Ctx&, platform::Timestamp since) const override;
    mcp::McpResult<api::InitLinkResponse> link_init(const Ctx&) const override;

  private:
    // Shared ownership keeps the state alive for as long as this object exists, and the const
    // element type rules out replacing its members from here.
    std::shared_ptr<const api::AppState> state_;
};

}  // namespace kuv::server
