// One "tools/call": the tool found by its exact name in the table, then its row's adapter.
#include "kuv/mcp/server.hpp"
#include "rpc_codes.hpp"
#include "tools/tool_table.hpp"

namespace kuv::mcp {

RpcAnswer McpServer::call_tool(std::string_view name, std::string_view arguments,
                               const CallerContext& caller) const {
    for (const auto& row : tools::tool_table())
        if (row.name == name) return row.call(*ops_, caller, row.scope, arguments);
    return RpcAnswer::error(rpc_code::kInvalidParams, "unknown tool: " + std::string(name));
}

}  // namespace kuv::mcp
