#include "ops/mcp_error_map.hpp"

#include <string>

namespace kuv::server {

mcp::McpError mcp_error(const api::ApiError& error, std::string_view missing) {
    using Kind = api::ApiError::Kind;
    // A busy database reads as it does on every other face, with its hint to retry: SQLite's
    // own words would tell the client nothing it can act on.
    if (error.busy()) return mcp::McpError::other(error.display());
    switch (error.kind()) {
        case Kind::NotFound:
            return mcp::McpError::other(std::string(missing));
        case Kind::Forbidden:
            return mcp::McpError::unauthorized(error.reason());
        case Kind::BadRequest:
            return mcp::McpError::invalid_argument(error.reason());
        case Kind::Storage:
            return mcp::McpError::other(error.storage_error()->display());
        case Kind::Internal:
            return mcp::McpError::other(error.reason());
        case Kind::Unauthorized:
        case Kind::RateLimited:
            break;
    }
    return mcp::McpError::other(error.display());
}

}  // namespace kuv::server
