/*
 * Copies the ids and scopes of an MCP context into an api::Caller, adding the identity id as text.
 */
#include "ops/mcp_caller.hpp"

namespace kuv::server {

api::Caller api_caller(const mcp::CallerContext& context) {
    return api::Caller{context.identity_id, context.device_id, context.identity_id.to_string(),
                       context.scopes};
}

}  // namespace kuv::server
