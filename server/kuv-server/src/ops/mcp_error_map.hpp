#pragma once
// How a refusal of the shared operations layer reads in an MCP tool result, for every tool.
// `missing` is the tool's fixed text for a row it needs and does not find ("note not found",
// "link session not found", ...), since the operations layer only says NotFound.
#include <string_view>
#include <type_traits>
#include <utility>

#include "kuv/api/api_error.hpp"
#include "kuv/mcp/error.hpp"

namespace kuv::server {

// The `missing` text of every tool on a note.
inline constexpr std::string_view kNoteNotFound = "note not found";

// A busy database: the busy text (api::kBusyMessage); NotFound: `missing`; Forbidden:
// Unauthorized with the reason; BadRequest: InvalidArgument with the reason; Storage: the storage
// error's own text; Internal: the reason; the rest: the API error's display text.
mcp::McpError mcp_error(const api::ApiError& error, std::string_view missing);

template <class T>
mcp::McpResult<T> to_mcp(api::ApiResult<T> result, std::string_view missing) {
    if (!result) return std::unexpected(mcp_error(result.error(), missing));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

}  // namespace kuv::server
