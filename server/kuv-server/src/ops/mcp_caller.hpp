#pragma once
// The caller of an MCP request as the shared operations layer knows callers.
#include "kuv/api/auth.hpp"
#include "kuv/mcp/caller_context.hpp"

namespace kuv::server {

api::Caller api_caller(const mcp::CallerContext& context);

}  // namespace kuv::server
