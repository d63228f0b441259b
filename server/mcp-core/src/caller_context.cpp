/*
 * Builds the API layer's caller from an MCP context, adding the identity id as text.
 */
#include "kuv/mcp/caller_context.hpp"

namespace kuv::mcp {

api::Caller api_caller(const CallerContext& context) {
    return api::Caller{context.identity_id, context.device_id, context.identity_id.to_string(),
                       context.scopes, context.network};
}

}  // namespace kuv::mcp
