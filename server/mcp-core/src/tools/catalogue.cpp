/*
 * Builds the tools array anew on each call, every row's own function making its schema in the form
 * the row names.
 */
#include "kuv/mcp/tools.hpp"
#include "tools/tool_table.hpp"

namespace kuv::mcp {

nlohmann::json tool_catalogue() {
    auto tools = nlohmann::json::array();
    for (const auto& row : tools::tool_table())
        tools.push_back({{"name", row.name},
                         {"description", row.description},
                         {"inputSchema", row.input_schema(row.schema_form)}});
    return tools;
}

}  // namespace kuv::mcp
