#pragma once
// The JSON-RPC 2.0 error codes this server answers with (private).

namespace kuv::mcp::rpc_code {

inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

}  // namespace kuv::mcp::rpc_code
