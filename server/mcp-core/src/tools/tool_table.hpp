#pragma once
// The tool table: the one place where a tool is declared.
#include <span>

#include "tools/tool_row.hpp"

namespace kuv::mcp::tools {

// The rows in catalogue order.
std::span<const ToolRow> tool_table();

}  // namespace kuv::mcp::tools
