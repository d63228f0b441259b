// One "tools/call": the tool found by its exact name in the table, then its row's adapter.
#include "kuv/mcp/server.hpp"
#include "rpc_codes.hpp"
#include "rpc_text.hpp"
#include "tools/tool_table.hpp"

namespace kuv::mcp {

RpcAnswer McpServer::call_tool(std::string_view name, std::string_view arguments,
                               const CallerContext& caller) const {
    // The row's scope is handed back to its own adapter, which tests it before running the
    // operation.
    for (const auto& row : tools::tool_table())
        if (row.name == name) return row.call(*ops_, caller, row.scope, arguments);
    return RpcAnswer::error(rpc_code::kInvalidParams, "unknown tool: " + std::string(name));
}

bool McpServer::is_short_read(std::string_view method, std::string_view params) const {
    if (method != "tools/call") return false;
    auto [name_value, task] = param_members<2>(params, {"name", "task"});
    auto name = string_value(name_value);
    // False is no refusal here: the request takes the ordinary path, where dispatch_request
    // answers the missing name or the task with its error.
    if (!name || task) return false;
    for (const auto& row : tools::tool_table())
        if (row.name == *name) return row.short_read;
    return false;
}

}  // namespace kuv::mcp
