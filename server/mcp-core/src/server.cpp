#include "kuv/mcp/server.hpp"

#include <array>

#include "kuv/mcp/tools.hpp"
#include "kuv/platform/log.hpp"

namespace kuv::mcp {
namespace {

using nlohmann::json;

constexpr int kMethodNotFound = -32601;
constexpr int kInternalError = -32603;

// Methods of the protocol that this server does not offer: answered with their own name.
constexpr std::array<std::string_view, 8> kRefused = {
    "prompts/get", "logging/setLevel", "resources/subscribe", "resources/unsubscribe",
    "tasks/list",  "tasks/get",        "tasks/result",        "tasks/cancel"};

}  // namespace

nlohmann::ordered_json get_info() {
    return {{"protocolVersion", kProtocolVersion},
            {"capabilities", {{"resources", json::object()}, {"tools", json::object()}}},
            {"serverInfo", {{"name", "kuv"}, {"version", "0.1.0"}}},
            {"instructions",
             "kuv \u2014 personal end-to-end-encrypted notes. Use tools to read, search, and edit "
             "notes, boards, blocks, journal entries, and audio attachments."}};
}

RpcAnswer McpServer::dispatch_request(std::string_view method, const json& params,
                                      const CallerContext& caller) const {
    if (method == "initialize") return RpcAnswer::result(get_info());
    if (method == "ping") return RpcAnswer::result(json::object());
    if (method == "completion/complete")
        return RpcAnswer::result({{"completion", {{"values", json::array()}}}});
    if (method == "prompts/list") return RpcAnswer::result({{"prompts", json::array()}});
    if (method == "tools/list") return RpcAnswer::result({{"tools", tool_catalogue()}});
    if (method == "resources/list") return RpcAnswer::result({{"resources", resource_list()}});
    if (method == "resources/templates/list")
        return RpcAnswer::result({{"resourceTemplates", json::array()}});
    if (method == "tools/call") {
        if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
            return RpcAnswer::error(-32602, "invalid params: tools/call needs a tool name");
        if (params.contains("task")) {
            platform::log_for()->info("Enqueueing task for tool call: {}",
                                      params["name"].get<std::string>());
            return RpcAnswer::error(kInternalError, "Task processing not implemented");
        }
        static const json kNoArguments = json::object();
        const json& args = params.contains("arguments") && params["arguments"].is_object()
                               ? params["arguments"]
                               : kNoArguments;
        return call_tool(params["name"].get_ref<const std::string&>(), args, caller);
    }
    if (method == "resources/read") {
        if (!params.is_object() || !params.contains("uri") || !params["uri"].is_string())
            return RpcAnswer::error(-32602, "invalid params: resources/read needs a uri");
        const auto& uri = params["uri"].get_ref<const std::string&>();
        auto text = read_resource(uri, caller);
        if (!text) return RpcAnswer::error(kInternalError, text.error().display());
        return RpcAnswer::result(std::move(*text));
    }
    for (auto refused : kRefused)
        if (method == refused) return RpcAnswer::error(kMethodNotFound, std::string(method));
    return RpcAnswer::error(kMethodNotFound, std::string(method));
}

void McpServer::handle_notification(std::string_view method) const {
    if (method == "notifications/initialized") platform::log_for()->info("client initialized");
}

}  // namespace kuv::mcp
