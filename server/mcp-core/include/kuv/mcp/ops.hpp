#pragma once
// The operations behind the tools and resources, one per tool, each taking the request's caller
// first, in the API's records. The tools and resources reach the stored data only through this
// interface; the program implements it over the operations the REST routes use.
#include <cstdint>
#include <string_view>
#include <vector>

#include "kuv/api/records/blocks.hpp"
#include "kuv/api/records/boards.hpp"
#include "kuv/api/records/link.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/api/records/sharing.hpp"
#include "kuv/api/records/tags.hpp"
#include "kuv/mcp/caller_context.hpp"
#include "kuv/mcp/error.hpp"
#include "kuv/mcp/list_text.hpp"
#include "kuv/platform/bytes.hpp"
#include "kuv/platform/time.hpp"

namespace kuv::mcp {

class McpOps {
  public:
    using Ctx = CallerContext;
    virtual ~McpOps() = default;

    virtual McpResult<std::vector<api::SuggestionHit>> search(const Ctx&, std::string_view query,
                                                              std::uint64_t limit) const = 0;
    virtual McpResult<api::NoteMetadata> get_note(const Ctx&, const platform::Uuid& id) const = 0;
    virtual McpResult<void> delete_note(const Ctx&, const platform::Uuid& id) const = 0;
    // Made a page at a time as the answer is written: a note may hold many large blocks.
    virtual McpResult<ListText> list_blocks(const Ctx&, const platform::Uuid& note_id) const = 0;
    virtual McpResult<api::BlockDto> append_block(const Ctx&, const platform::Uuid& note_id,
                                                  const api::CreateBlockBody& body) const = 0;
    virtual McpResult<api::BoardResponse> get_board(const Ctx&, const platform::Uuid& id) const = 0;
    virtual McpResult<void> delete_board(const Ctx&, const platform::Uuid& id) const = 0;
    virtual McpResult<platform::Bytes> download_audio(const Ctx&,
                                                      const platform::Uuid& note_id) const = 0;
    virtual McpResult<void> upload_audio(const Ctx&, const platform::Uuid& note_id,
                                         platform::Bytes bytes) const = 0;
    virtual McpResult<api::LinkStatusResponse> link_status(const Ctx&,
                                                           std::string_view code) const = 0;
    virtual McpResult<api::LinkInfoResponse> link_info(const Ctx&, std::string_view code) const = 0;
    virtual McpResult<api::DekResponse> get_dek(const Ctx&,
                                                const platform::Uuid& note_id) const = 0;
    // Made a page at a time as the answer is written: a board may hold many notes.
    virtual McpResult<ListText> list_notes(const Ctx&, const platform::Uuid& board_id) const = 0;
    virtual McpResult<std::vector<api::BoardResponse>> list_boards(const Ctx&) const = 0;
    virtual McpResult<api::JournalNoteResponse> open_today_journal(const Ctx&) const = 0;
    virtual McpResult<std::vector<api::JournalNoteResponse>> list_journal(
        const Ctx&, platform::Timestamp since) const = 0;
    virtual McpResult<api::InitLinkResponse> link_init(const Ctx&) const = 0;
};

}  // namespace kuv::mcp
