#pragma once
// Mounts the MCP endpoint on the program's router, over the one StorageOps of the server.
#include <memory>

#include "kuv/api/state.hpp"
#include "kuv/http/router.hpp"
#include "kuv/mcp/transport.hpp"

namespace kuv::server {

void mount_mcp(http::Router& router, std::shared_ptr<const api::AppState> state,
               mcp::TransportLimits limits);

}  // namespace kuv::server
