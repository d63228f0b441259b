#include <array>

#include "kuv/mcp/error.hpp"
#include "kuv/mcp/tools.hpp"
#include "kuv/protocol/mcp.hpp"

namespace kuv::mcp {
namespace {

namespace args = protocol::mcp;

constexpr std::array<ToolEntry, 17> kTools = {{
    {"kuv.search", "Search kuv notes by keyword or semantic query.", "notes:read"},
    {"kuv.get_note", "Retrieve a single note by UUID.", "notes:read"},
    {"kuv.delete_note", "Delete a note by UUID.", "notes:write"},
    {"kuv.list_blocks", "List all blocks in a note.", "notes:read"},
    {"kuv.append_block", "Append a new block to a note.", "notes:write"},
    {"kuv.get_board", "Retrieve a single board by UUID.", "boards:read"},
    {"kuv.delete_board", "Delete a board by UUID.", "boards:write"},
    {"kuv.download_audio", "Download the encrypted audio blob for a note.", "audio:read"},
    {"kuv.upload_audio", "Upload an encrypted audio blob for a note.", "audio:write"},
    {"kuv.link_status", "Poll the status of a device-linking flow by PIN code.", "link:manage"},
    {"kuv.link_info", "Get full info for a device-linking session by PIN code.", "link:manage"},
    {"kuv.get_dek", "Retrieve the encrypted DEK for a note (shares flow).", "notes:read"},
    {"kuv.list_notes", "List all notes.", "notes:read"},
    {"kuv.list_boards", "List all boards.", "boards:read"},
    {"kuv.open_today_journal", "Open or create today's journal entry.", "journal:write"},
    {"kuv.list_journal", "List recent journal entries.", "journal:read"},
    {"kuv.link_init", "Initiate a device-linking flow and get a PIN code.", "link:manage"},
}};

nlohmann::json input_schema(std::size_t index) {
    switch (index) {
        case 0:
            return args::SearchArgs::schema();
        case 1:
            return args::GetNoteArgs::schema();
        case 2:
            return args::DeleteNoteArgs::schema();
        case 3:
            return args::ListBlocksArgs::schema();
        case 4:
            return args::AppendBlockArgs::schema();
        case 5:
            return args::GetBoardArgs::schema();
        case 6:
            return args::DeleteBoardArgs::schema();
        case 7:
            return args::DownloadAudioArgs::schema();
        case 8:
            return args::UploadAudioArgs::schema();
        case 9:
            return args::LinkStatusArgs::schema();
        case 10:
            return args::LinkInfoArgs::schema();
        case 11:
            return args::GetDekArgs::schema();
        case 12:
            // The listing needs a board id, so clients are told of it.
            return {{"properties",
                     {{"board_id",
                       {{"description", "The UUID of the board whose notes to list."},
                        {"format", "uuid"},
                        {"type", "string"}}}}},
                    {"required", {"board_id"}},
                    {"type", "object"}};
        default:
            return empty_object_schema();
    }
}

}  // namespace

std::span<const ToolEntry> tool_entries() {
    return kTools;
}

nlohmann::json tool_catalogue() {
    auto tools = nlohmann::json::array();
    for (std::size_t i = 0; i < kTools.size(); ++i) {
        tools.push_back({{"name", kTools[i].name},
                         {"description", kTools[i].description},
                         {"inputSchema", input_schema(i)}});
    }
    return tools;
}

}  // namespace kuv::mcp
