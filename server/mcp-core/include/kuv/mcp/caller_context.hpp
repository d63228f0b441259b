#pragma once
// Who sent one MCP request: made from the verified access token of the HTTP request that carried
// it, read-only afterwards.
#include <set>
#include <string>

#include "kuv/platform/uuid.hpp"

namespace kuv::mcp {

struct CallerContext {
    platform::Uuid identity_id;
    platform::Uuid device_id;
    std::set<std::string> scopes;  // ascending byte order, no repeats
};

}  // namespace kuv::mcp
