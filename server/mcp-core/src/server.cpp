/*
 * Answers one request by comparing its method with the known names in turn. Fixed methods return a
 * ready value; tools/call and resources/read take their members from the params text and pass them
 * on with the caller. The outcome is an RpcAnswer, whose JSON is made later, when the reply asks
 * for it piece by piece or whole. No state is kept between requests here.
 */
#include "kuv/mcp/server.hpp"

#include "kuv/mcp/tools.hpp"
#include "kuv/platform/json/writer.hpp"
#include "kuv/platform/log.hpp"
#include "rpc_codes.hpp"
#include "rpc_text.hpp"

namespace kuv::mcp {
namespace {

using namespace rpc_code;

}  // namespace

std::expected<bool, RpcAnswer::Failure> RpcAnswer::append_piece(std::string& out) {
    // Errors and fixed results have no `next`: their value goes out at once, and false tells the
    // caller to stop asking.
    if (next) return next(out);
    kuv::json::append_json(out, value);
    return false;
}

void RpcAnswer::append_to(std::string& out) {
    // What `out` held before belongs to the caller. If it held "ab" and a later piece fails, it is
    // cut back to "ab" and the error's JSON follows; since nothing was sent, `end` is not needed.
    const std::size_t start = out.size();
    for (;;) {
        auto more = append_piece(out);
        if (!more) {
            out.resize(start);
            out += more.error().instead;
            return;
        }
        if (!*more) return;
    }
}

std::string_view answered_revision(std::string_view requested) {
    // The view returned points into the constant table, not into `requested`, so it stays valid
    // after the request's text is gone.
    for (auto r : kProtocolRevisions)
        if (r == requested) return r;
    return kProtocolVersion;
}

std::string_view answered_revision_of(std::string_view initialize_params) {
    auto [requested] = param_members<1>(initialize_params, {"protocolVersion"});
    // A missing member, or one that is not a string, is no error: the server's own revision is
    // answered.
    return answered_revision(string_value(requested).value_or(""));
}

nlohmann::ordered_json get_info(std::string_view revision) {
    // The empty objects announce resources and tools without their optional features, such as
    // change notices.
    return {{"protocolVersion", revision},
            {"capabilities",
             {{"resources", nlohmann::json::object()}, {"tools", nlohmann::json::object()}}},
            {"serverInfo", {{"name", "kuv"}, {"version", "0.1.0"}}},
            {"instructions",
             "kuv \u2014 personal end-to-end-encrypted notes. Use tools to read, search, and edit "
             "notes, boards, blocks, journal entries, and audio attachments."}};
}

RpcAnswer McpServer::dispatch_request(std::string_view method, std::string_view params,
                                      const CallerContext& caller) const {
    if (method == "initialize") return RpcAnswer::result(get_info(answered_revision_of(params)));
    if (method == "ping") return RpcAnswer::result(nlohmann::json::object());
    if (method == "completion/complete")
        return RpcAnswer::result({{"completion", {{"values", nlohmann::json::array()}}}});
    if (method == "prompts/list") return RpcAnswer::result({{"prompts", nlohmann::json::array()}});
    if (method == "tools/list") return RpcAnswer::result({{"tools", tool_catalogue()}});
    if (method == "resources/list") return RpcAnswer::result({{"resources", resource_list()}});
    if (method == "resources/templates/list")
        return RpcAnswer::result({{"resourceTemplates", nlohmann::json::array()}});
    if (method == "tools/call") {
        auto [name_value, arguments, task] =
            param_members<3>(params, {"name", "arguments", "task"});
        auto name = string_value(name_value);
        if (!name)
            return RpcAnswer::error(kInvalidParams, "invalid params: tools/call needs a tool name");
        // The member's presence is enough, whatever its value. This comes before the tool is
        // looked up, so an unknown name with a task gets this same error.
        if (task) {
            platform::log_for()->info("Enqueueing task for tool call: {}", *name);
            return RpcAnswer::error(kInternalError, "Task processing not implemented");
        }
        // Arguments that are not an object count as none.
        bool object = arguments && arguments->starts_with('{');
        return call_tool(*name, object ? *arguments : std::string_view("{}"), caller);
    }
    if (method == "resources/read") {
        auto [uri_value] = param_members<1>(params, {"uri"});
        auto uri = string_value(uri_value);
        if (!uri)
            return RpcAnswer::error(kInvalidParams, "invalid params: resources/read needs a uri");
        auto text = read_resource(*uri, caller);
        // Whatever the error's kind, the code is the same, so just the display text tells a
        // missing scope from a note not found. A tool's McpError is instead a result marked
        // isError.
        if (!text) return RpcAnswer::error(kInternalError, text.error().display());
        return RpcAnswer::result(std::move(*text));
    }
    // Any other method, those of the protocol this server does not offer included, is answered
    // with its own name.
    return RpcAnswer::error(kMethodNotFound, std::string(method));
}

void McpServer::handle_notification(std::string_view method) const {
    // The other notifications are dropped without a trace.
    if (method == "notifications/initialized") platform::log_for()->info("client initialized");
}

}  // namespace kuv::mcp
