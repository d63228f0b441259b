#pragma once
// The tool catalogue, derived from the tool table (src/tools/tool_table.cpp).
#include <nlohmann/json.hpp>

namespace kuv::mcp {

// The "tools" array of "tools/list": {"description","inputSchema","name"} per tool, in the
// table's order.
nlohmann::json tool_catalogue();

}  // namespace kuv::mcp
