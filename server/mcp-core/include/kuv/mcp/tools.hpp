#pragma once
// The tool catalogue: seventeen tools in a fixed order, with their input schemas.
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kuv::mcp {

struct ToolEntry {
    std::string_view name;
    std::string_view description;
    std::string_view scope;  // required before the call
};

// The catalogue's rows, in list order.
std::span<const ToolEntry> tool_entries();
// The "tools" array of "tools/list": {"description","inputSchema","name"} per tool.
nlohmann::json tool_catalogue();

}  // namespace kuv::mcp
