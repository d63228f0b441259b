#include <string>

#include "kuv/auth/scopes.hpp"
#include "kuv/mcp/server.hpp"
#include "kuv/platform/json/writer.hpp"
#include "kuv/protocol/mcp.hpp"

namespace kuv::mcp {
namespace {

// The record written directly, members in declaration order, indented by two.
template <class T>
std::string indented(const T& record) {
    return kuv::json::write_indented(record, kuv::json::Layout::record);
}

// The record's JSON travels as a string inside the result, so a client has to parse `text` a
// second time.
nlohmann::json read_result(std::string_view uri, std::string text) {
    return {{"contents",
             nlohmann::json::array(
                 {{{"uri", uri}, {"mimeType", "application/json"}, {"text", std::move(text)}}})}};
}

}  // namespace

nlohmann::json resource_list() {
    auto entry = [](std::string_view uri, std::string_view name, std::string_view description) {
        return nlohmann::json{{"uri", uri},
                              {"name", name},
                              {"description", description},
                              {"mimeType", "application/json"}};
    };
    // The braces are literal text. What stands before them must stay equal to the prefixes in
    // read_resource, or a listed resource could not be read.
    return nlohmann::json::array(
        {entry("kuv://note/{id}", "note", "A kuv note rendered as JSON metadata"),
         entry("kuv://board/{id}", "board", "A kuv board with its metadata"),
         entry("kuv://search?q={query}", "search",
               "Search kuv notes \u2014 returns suggestion hits as JSON")});
}

McpResult<nlohmann::json> McpServer::read_resource(std::string_view uri,
                                                   const CallerContext& caller) const {
    constexpr std::string_view note = "kuv://note/";
    constexpr std::string_view board = "kuv://board/";
    constexpr std::string_view search = "kuv://search?q=";
    if (uri.starts_with(note)) {
        // The scope comes before the id, so a caller without it learns nothing about a malformed
        // id. Tools do the reverse: they check their arguments first.
        if (!auth::has_scope(caller.scopes, "notes:read"))
            return std::unexpected(McpError::missing_scope("notes:read"));
        auto id = parse_uuid_arg(uri.substr(note.size()));
        if (!id) return std::unexpected(id.error());
        auto found = ops_->get_note(caller, *id);
        if (!found) return std::unexpected(found.error());
        return read_result(uri, indented(*found));
    }
    if (uri.starts_with(board)) {
        if (!auth::has_scope(caller.scopes, "boards:read"))
            return std::unexpected(McpError::missing_scope("boards:read"));
        auto id = parse_uuid_arg(uri.substr(board.size()));
        if (!id) return std::unexpected(id.error());
        auto found = ops_->get_board(caller, *id);
        if (!found) return std::unexpected(found.error());
        return read_result(uri, indented(*found));
    }
    if (uri.starts_with(search)) {
        if (!auth::has_scope(caller.scopes, "notes:read"))
            return std::unexpected(McpError::missing_scope("notes:read"));
        // The rest of the URI is the query as it stands, and the limit is the default of the
        // search tool's own argument record.
        auto hits =
            ops_->search(caller, uri.substr(search.size()), protocol::mcp::SearchArgs{}.limit);
        if (!hits) return std::unexpected(hits.error());
        return read_result(uri, indented(*hits));
    }
    return std::unexpected(McpError::not_found("unknown resource URI: " + std::string(uri)));
}

}  // namespace kuv::mcp
