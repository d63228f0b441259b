#pragma once
// Who sent one MCP request: made from the verified access token of the HTTP request that carried
// it, read-only afterwards.
#include <string>

#include "kuv/auth/scopes.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::mcp {

struct CallerContext {
    platform::Uuid identity_id;
    platform::Uuid device_id;
    auth::ScopeSet scopes;
    // The client key of per-client limits (`api::address_key` of the client address), as the REST
    // routes use it.
    std::string client;
};

}  // namespace kuv::mcp
