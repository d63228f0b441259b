#pragma once
// The argument records of the MCP tools. Each reads itself from a tool call's "arguments" object
// (members visited in ascending name order, unknown ones skipped, the first bad value ending the
// read) and describes itself as a draft-07 JSON Schema for the tool catalogue.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kuv/api/records/notes.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::protocol::mcp {

// The decoding message, e.g. "missing field `id`".
using ArgsResult = std::expected<void, std::string>;

#define KUV_MCP_ARGS_RECORD(Name)                          \
    static constexpr std::string_view schema_name = #Name; \
    static nlohmann::json schema();                        \
    static std::expected<Name, std::string> decode(const nlohmann::json& args)

struct SearchArgs {
    std::string query;
    std::uint64_t limit = 20;
    KUV_MCP_ARGS_RECORD(SearchArgs);
};
struct GetNoteArgs {
    platform::Uuid id;
    KUV_MCP_ARGS_RECORD(GetNoteArgs);
};
struct DeleteNoteArgs {
    platform::Uuid id;
    KUV_MCP_ARGS_RECORD(DeleteNoteArgs);
};
struct ListBlocksArgs {
    platform::Uuid note_id;
    KUV_MCP_ARGS_RECORD(ListBlocksArgs);
};
struct AppendBlockArgs {
    platform::Uuid note_id;
    std::string content_b64;
    std::string block_type;
    KUV_MCP_ARGS_RECORD(AppendBlockArgs);
};
struct GetBoardArgs {
    platform::Uuid id;
    KUV_MCP_ARGS_RECORD(GetBoardArgs);
};
struct DeleteBoardArgs {
    platform::Uuid id;
    KUV_MCP_ARGS_RECORD(DeleteBoardArgs);
};
struct DownloadAudioArgs {
    platform::Uuid note_id;
    KUV_MCP_ARGS_RECORD(DownloadAudioArgs);
};
struct UploadAudioArgs {
    platform::Uuid note_id;
    std::string bytes_b64;
    KUV_MCP_ARGS_RECORD(UploadAudioArgs);
};
struct LinkStatusArgs {
    std::string code;
    KUV_MCP_ARGS_RECORD(LinkStatusArgs);
};
struct LinkInfoArgs {
    std::string code;
    KUV_MCP_ARGS_RECORD(LinkInfoArgs);
};
struct GetDekArgs {
    platform::Uuid note_id;
    KUV_MCP_ARGS_RECORD(GetDekArgs);
};

// Defined with the others; no tool reads or advertises them yet.
struct MoveBlockArgs {
    platform::Uuid id;
    KUV_MCP_ARGS_RECORD(MoveBlockArgs);
};
struct PatchBlockArgs {
    platform::Uuid id;
    KUV_MCP_ARGS_RECORD(PatchBlockArgs);
};
struct DeleteBlockArgs {
    platform::Uuid id;
    KUV_MCP_ARGS_RECORD(DeleteBlockArgs);
};
struct ListJournalArgs {
    std::string since;
    KUV_MCP_ARGS_RECORD(ListJournalArgs);
};
struct MoveToBoardArgs {
    platform::Uuid note_id;
    platform::Uuid board_id;
    KUV_MCP_ARGS_RECORD(MoveToBoardArgs);
};

#undef KUV_MCP_ARGS_RECORD

// The notes-listing tool reads the REST listing's query record; it has no schema here.
std::expected<api::NotesQuery, std::string> decode_notes_query(const nlohmann::json& args);

}  // namespace kuv::protocol::mcp
