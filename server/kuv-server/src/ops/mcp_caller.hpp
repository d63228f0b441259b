#pragma once
// The shared operations' typed caller for an MCP request. Scopes were tested by the dispatcher,
// so the operations see the identity's full rights, as they do for a device token.
#include "kuv/api/auth.hpp"
#include "kuv/mcp/caller_context.hpp"

namespace kuv::server {

inline api::Caller caller_of(const mcp::CallerContext& context) {
    return api::Caller{context.identity_id, context.device_id, context.identity_id.to_string(),
                       std::nullopt};
}

}  // namespace kuv::server
