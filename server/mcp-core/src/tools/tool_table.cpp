// The tool table, in catalogue order. A row is the tool's name, its description, the scope it
// needs and the adapter to its one McpOps operation; the adapter's record (in protocol) is what
// the call's arguments are read into and what the catalogue advertises (tool_row.hpp).
#include "tools/tool_table.hpp"

#include <chrono>

#include "kuv/api/ops/journal.hpp"

namespace kuv::mcp::tools {
namespace {

namespace args = protocol::mcp;
using Ops = McpOps;
using Ctx = CallerContext;

}  // namespace

// The rows are built at compile time into a static array, so the returned span stays valid for the
// life of the program. The adapters capture nothing; each gets the operations and the caller on
// every call, and a tool without arguments takes those two alone. short_read() marks rows whose
// calls may be answered in place rather than on the blocking pool. A run in place that fails is
// run again, so the mark belongs on brief reads and not on a tool that writes. The journal's
// cutoff is worked out inside its adapter, so it moves with the time of each call.
std::span<const ToolRow> tool_table() {
    // clang-format off
    static constexpr ToolRow rows[] = {
        tool("kuv.search", "Search kuv notes by keyword or semantic query.", "notes:read",
             [](const Ops& o, const Ctx& c, const args::SearchArgs& a) { return o.search(c, a.query, a.limit); }),
        short_read(tool("kuv.get_note", "Retrieve a single note by UUID.", "notes:read",
             [](const Ops& o, const Ctx& c, const args::GetNoteArgs& a) { return o.get_note(c, a.id); })),
        tool("kuv.delete_note", "Delete a note by UUID.", "notes:write",
             [](const Ops& o, const Ctx& c, const args::DeleteNoteArgs& a) { return o.delete_note(c, a.id); }),
        tool("kuv.list_blocks", "List all blocks in a note.", "notes:read",
             [](const Ops& o, const Ctx& c, const args::ListBlocksArgs& a) { return o.list_blocks(c, a.note_id); }),
        tool("kuv.append_block", "Append a new block to a note.", "notes:write",
             [](const Ops& o, const Ctx& c, const args::AppendBlockArgs& a) -> McpResult<api::BlockDto> {
                 // Decoded here as a check: the bytes are dropped with the if statement, and the
                 // body below carries the base64 text as it came. Text that does not decode
                 // returns its error before the operation is called, so no block is appended. The
                 // two kinds of return are why the lambda spells out its result type.
                 if (auto content = base64_arg(a.content_b64); !content)
                     return std::unexpected(content.error());
                 // A new top-level block after the last one.
                 api::CreateBlockBody body;
                 // The type and the content are all that is set; every other field of the body
                 // keeps its default, and the note is named by the separate argument of the call.
                 body.block_type = a.block_type;
                 body.content_b64 = a.content_b64;
                 return o.append_block(c, a.note_id, body);
             }),
        short_read(tool("kuv.get_board", "Retrieve a single board by UUID.", "boards:read",
             [](const Ops& o, const Ctx& c, const args::GetBoardArgs& a) { return o.get_board(c, a.id); })),
        tool("kuv.delete_board", "Delete a board by UUID.", "boards:write",
             [](const Ops& o, const Ctx& c, const args::DeleteBoardArgs& a) { return o.delete_board(c, a.id); }),
        tool("kuv.download_audio", "Download the encrypted audio blob for a note.", "audio:read",
             [](const Ops& o, const Ctx& c, const args::DownloadAudioArgs& a) { return o.download_audio(c, a.note_id); }),
        tool("kuv.upload_audio", "Upload an encrypted audio blob for a note.", "audio:write",
             [](const Ops& o, const Ctx& c, const args::UploadAudioArgs& a) -> McpResult<void> {
                 // Unlike append_block, the operation takes the decoded bytes, so they are kept.
                 // The variable is not const so that the buffer can be moved from below.
                 auto bytes = base64_arg(a.bytes_b64);
                 if (!bytes) return std::unexpected(bytes.error());
                 // Reached once decoding has succeeded, which is what makes the dereference valid.
                 // The move hands the audio over without a second copy of it.
                 return o.upload_audio(c, a.note_id, std::move(*bytes));
             }),
        tool("kuv.link_status", "Poll the status of a device-linking flow by PIN code.", "link:manage",
             [](const Ops& o, const Ctx& c, const args::LinkStatusArgs& a) { return o.link_status(c, a.code); }),
        tool("kuv.link_info", "Get full info for a device-linking session by PIN code.", "link:manage",
             [](const Ops& o, const Ctx& c, const args::LinkInfoArgs& a) { return o.link_info(c, a.code); }),
        short_read(tool("kuv.get_dek", "Retrieve the encrypted DEK for a note (shares flow).", "notes:read",
             [](const Ops& o, const Ctx& c, const args::GetDekArgs& a) { return o.get_dek(c, a.note_id); })),
        // Advertised as a bare object schema, as clients have always been shown it.
        tool("kuv.list_notes", "List all notes.", "notes:read",
             [](const Ops& o, const Ctx& c, const args::ListNotesArgs& a) { return o.list_notes(c, a.board_id); },
             Schema::object),
        tool("kuv.list_boards", "List all boards.", "boards:read",
             [](const Ops& o, const Ctx& c) { return o.list_boards(c); }),
        tool("kuv.open_today_journal", "Open or create today's journal entry.", "journal:write",
             [](const Ops& o, const Ctx& c) { return o.open_today_journal(c); }),
        tool("kuv.list_journal", "List recent journal entries.", "journal:read",
             [](const Ops& o, const Ctx& c) { return o.list_journal(c, platform::now_utc() - api::ops::kJournalWindow); }),
        tool("kuv.link_init", "Initiate a device-linking flow and get a PIN code.", "link:manage",
             [](const Ops& o, const Ctx& c) { return o.link_init(c); }),
    };
    // clang-format on
    return rows;
}

}  // namespace kuv::mcp::tools
