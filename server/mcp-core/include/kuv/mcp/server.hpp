#pragma once
// The MCP server of one session: routes each JSON-RPC request by its method to its answer. The
// fixed answers need no caller; tool calls and resource reads act for the request's caller.
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "kuv/mcp/caller_context.hpp"
#include "kuv/mcp/error.hpp"
#include "kuv/mcp/ops.hpp"

namespace kuv::mcp {

inline constexpr std::string_view kProtocolVersion = "2025-11-25";

// A JSON-RPC outcome: the "result" value or the "error" object ({"code","message"}). Members are
// written in the order they were built (the initialize result has an order of its own).
struct RpcAnswer {
    bool is_error = false;
    nlohmann::ordered_json value;

    static RpcAnswer result(nlohmann::ordered_json v) { return {false, std::move(v)}; }
    static RpcAnswer error(int code, std::string message) {
        return {true, {{"code", code}, {"message", std::move(message)}}};
    }
};

// The initialize result, its members in the protocol's order.
nlohmann::ordered_json get_info();

class McpServer {
  public:
    explicit McpServer(std::shared_ptr<const McpOps> ops) : ops_(std::move(ops)) {}

    // One request's answer. `params` may be null (absent).
    RpcAnswer dispatch_request(std::string_view method, const nlohmann::json& params,
                               const CallerContext& caller) const;
    // A notification: nothing is answered.
    void handle_notification(std::string_view method) const;

    RpcAnswer call_tool(std::string_view name, const nlohmann::json& arguments,
                        const CallerContext& caller) const;
    McpResult<nlohmann::json> read_resource(std::string_view uri,
                                            const CallerContext& caller) const;

  private:
    std::shared_ptr<const McpOps> ops_;
};

// The three resource entries of "resources/list", in order.
nlohmann::json resource_list();

}  // namespace kuv::mcp
