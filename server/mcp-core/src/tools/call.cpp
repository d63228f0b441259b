// One "tools/call": find the tool, read its arguments, test the scope, prepare, run the one
// operation and turn its outcome into a tool result.
#include <chrono>
#include <functional>

#include "kuv/auth/scopes.hpp"
#include "kuv/mcp/server.hpp"
#include "kuv/mcp/tools.hpp"
#include "kuv/platform/json/record.hpp"
#include "kuv/protocol/mcp.hpp"

namespace kuv::mcp {
namespace {

using nlohmann::json;
namespace args = protocol::mcp;

constexpr int kInvalidParams = -32602;

RpcAnswer tool_result(std::string text, bool is_error) {
    return RpcAnswer::result(
        {{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})},
         {"isError", is_error}});
}

RpcAnswer failure(const McpError& e) {
    return tool_result(e.display(), true);
}

// The generic value of a record (members re-sorted by name), pretty-printed.
template <class T>
RpcAnswer success(const McpResult<T>& outcome) {
    if (!outcome) return failure(outcome.error());
    return tool_result(json::parse(kuv::json::write(*outcome)).dump(2), false);
}

RpcAnswer success(const McpResult<void>& outcome) {
    if (!outcome) return failure(outcome.error());
    return tool_result("ok", false);
}

RpcAnswer success(const McpResult<platform::Bytes>& outcome) {
    if (!outcome) return failure(outcome.error());
    json bytes = json::array();
    for (auto b : *outcome) bytes.push_back(static_cast<unsigned>(b));
    return tool_result(bytes.dump(2), false);
}

// Decodes the record, then tests the scope, then runs `run` with the record.
template <class Args, class Run>
RpcAnswer with_args(const json& arguments, const CallerContext& caller, std::string_view scope,
                    Run run) {
    auto decoded = Args::decode(arguments);
    if (!decoded) return RpcAnswer::error(kInvalidParams, std::move(decoded.error()));
    if (!auth::has_scope(caller.scopes, scope))
        return failure(McpError::missing_scope(std::string(scope)));
    return run(*decoded);
}

template <class Run>
RpcAnswer without_args(const CallerContext& caller, std::string_view scope, Run run) {
    if (!auth::has_scope(caller.scopes, scope))
        return failure(McpError::missing_scope(std::string(scope)));
    return run();
}

struct NotesQueryArgs {
    static std::expected<api::NotesQuery, std::string> decode(const json& a) {
        return args::decode_notes_query(a);
    }
};

}  // namespace

RpcAnswer McpServer::call_tool(std::string_view name, const json& arguments,
                               const CallerContext& c) const {
    const McpOps& ops = *ops_;
    std::string_view scope;
    for (const auto& t : tool_entries())
        if (t.name == name) scope = t.scope;
    if (scope.empty())
        return RpcAnswer::error(kInvalidParams, "unknown tool: " + std::string(name));

    if (name == "kuv.search")
        return with_args<args::SearchArgs>(arguments, c, scope, [&](const args::SearchArgs& a) {
            return success(ops.search(c, a.query, a.limit));
        });
    if (name == "kuv.get_note")
        return with_args<args::GetNoteArgs>(arguments, c, scope, [&](const args::GetNoteArgs& a) {
            return success(ops.get_note(c, a.id));
        });
    if (name == "kuv.delete_note")
        return with_args<args::DeleteNoteArgs>(
            arguments, c, scope,
            [&](const args::DeleteNoteArgs& a) { return success(ops.delete_note(c, a.id)); });
    if (name == "kuv.list_blocks")
        return with_args<args::ListBlocksArgs>(
            arguments, c, scope,
            [&](const args::ListBlocksArgs& a) { return success(ops.list_blocks(c, a.note_id)); });
    if (name == "kuv.append_block")
        return with_args<args::AppendBlockArgs>(
            arguments, c, scope, [&](const args::AppendBlockArgs& a) {
                api::CreateBlockBody body;
                body.block_type = a.block_type;
                body.content_b64 = a.content_b64;
                return success(ops.append_block(c, a.note_id, body));
            });
    if (name == "kuv.get_board")
        return with_args<args::GetBoardArgs>(arguments, c, scope, [&](const args::GetBoardArgs& a) {
            return success(ops.get_board(c, a.id));
        });
    if (name == "kuv.delete_board")
        return with_args<args::DeleteBoardArgs>(
            arguments, c, scope,
            [&](const args::DeleteBoardArgs& a) { return success(ops.delete_board(c, a.id)); });
    if (name == "kuv.download_audio")
        return with_args<args::DownloadAudioArgs>(
            arguments, c, scope, [&](const args::DownloadAudioArgs& a) {
                return success(ops.download_audio(c, a.note_id));
            });
    if (name == "kuv.upload_audio")
        return with_args<args::UploadAudioArgs>(
            arguments, c, scope, [&](const args::UploadAudioArgs& a) {
                auto bytes = decode_base64(a.bytes_b64);
                if (!bytes) return failure(McpError::invalid_argument(bytes.error()));
                return success(ops.upload_audio(c, a.note_id, std::move(*bytes)));
            });
    if (name == "kuv.link_status")
        return with_args<args::LinkStatusArgs>(
            arguments, c, scope,
            [&](const args::LinkStatusArgs& a) { return success(ops.link_status(c, a.code)); });
    if (name == "kuv.link_info")
        return with_args<args::LinkInfoArgs>(arguments, c, scope, [&](const args::LinkInfoArgs& a) {
            return success(ops.link_info(c, a.code));
        });
    if (name == "kuv.get_dek")
        return with_args<args::GetDekArgs>(arguments, c, scope, [&](const args::GetDekArgs& a) {
            return success(ops.get_dek(c, a.note_id));
        });
    if (name == "kuv.list_notes")
        return with_args<NotesQueryArgs>(arguments, c, scope, [&](const api::NotesQuery& q) {
            return success(ops.list_notes(c, q.board_id));
        });
    if (name == "kuv.list_boards")
        return without_args(c, scope, [&] { return success(ops.list_boards(c)); });
    if (name == "kuv.open_today_journal")
        return without_args(c, scope, [&] { return success(ops.open_today_journal(c)); });
    if (name == "kuv.list_journal")
        return without_args(c, scope, [&] {
            auto since = platform::now_utc() - std::chrono::seconds(2'592'000);
            return success(ops.list_journal(c, since));
        });
    return without_args(c, scope, [&] { return success(ops.link_init(c)); });
}

}  // namespace kuv::mcp
