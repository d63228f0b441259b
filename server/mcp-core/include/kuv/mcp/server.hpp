#pragma once
// The MCP server of one session: routes each JSON-RPC request by its method to its answer. The
// fixed answers need no caller; tool calls and resource reads act for the request's caller.
#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kuv/api/answer_admission.hpp"
#include "kuv/mcp/caller_context.hpp"
#include "kuv/mcp/error.hpp"
#include "kuv/mcp/ops.hpp"

namespace kuv::mcp {

// The protocol revisions this server speaks, oldest first; the last is its own.
inline constexpr std::array<std::string_view, 4> kProtocolRevisions = {"2024-11-05", "2025-03-26",
                                                                       "2025-06-18", "2025-11-25"};
inline constexpr std::string_view kProtocolVersion = kProtocolRevisions.back();

// The revision an initialize answers: the one the client asked for when this server speaks it,
// else its own.
std::string_view answered_revision(std::string_view requested);
// The same for the params object of an initialize request (its "protocolVersion").
std::string_view answered_revision_of(std::string_view initialize_params);

// A JSON-RPC outcome: the "result" value or the "error" object ({"code","message"}). Members are
// written in the order they were built (the initialize result has an order of its own; values
// made as nlohmann::json bring their byte order of names). A tool's result is kept as what writes
// it, straight from the operation's outcome into the reply, a piece at a time, and `value` is then
// unused.
struct RpcAnswer {
    // What a value made from pages is when one of them cannot be made (the tool's error result):
    // `instead`, its whole JSON, stands for it where none of it was sent yet; `end`, appended to
    // what was made of it, ends it as that error, so that a reply already on its way stays whole.
    struct Failure {
        std::string instead;
        std::string end;
    };
    // Appends the next piece of the value's JSON to `out`: true while more follow, false after
    // the last.
    using Next = std::move_only_function<std::expected<bool, Failure>(std::string& out)>;

    bool is_error = false;
    nlohmann::ordered_json value;
    Next next;
    // How much of it is made before any of the reply is sent: a list surely longer than a whole
    // answer is streamed from its first pieces on.
    std::size_t whole = api::kWholeAnswer;
    // About how long its JSON is, when known.
    std::size_t expected = 0;

    static RpcAnswer result(nlohmann::ordered_json v) { return {false, std::move(v), {}}; }
    static RpcAnswer written(Next n, std::size_t whole = api::kWholeAnswer,
                             std::size_t expected = 0) {
        return {false, {}, std::move(n), whole, expected};
    }
    static RpcAnswer error(int code, std::string message) {
        return {true, {{"code", code}, {"message", std::move(message)}}, {}};
    }

    // Appends the next piece of the value's JSON, as `Next` does; a value that is not written
    // so comes in one piece. Not asked again after its last.
    std::expected<bool, Failure> append_piece(std::string& out);
    // Appends the value's JSON whole: a failed one's JSON instead of what was made of it.
    void append_to(std::string& out);
};

// The initialize result for the revision answered, its members in the protocol's order.
nlohmann::ordered_json get_info(std::string_view revision = kProtocolVersion);

class McpServer {
  public:
    explicit McpServer(std::shared_ptr<const McpOps> ops) : ops_(std::move(ops)) {}

    // One request's answer. `params` is the text of the request's params object, empty when
    // it has none.
    RpcAnswer dispatch_request(std::string_view method, std::string_view params,
                               const CallerContext& caller) const;
    // True for a request whose answer needs only short reads of the database: a call of a tool
    // marked as such (not one to run as a task). Such a request may run where waiting is not
    // allowed, as long as it runs again where it is once a read would wait.
    bool is_short_read(std::string_view method, std::string_view params) const;
    // A notification: nothing is answered.
    void handle_notification(std::string_view method) const;

    // `arguments` is the text of the call's arguments object.
    RpcAnswer call_tool(std::string_view name, std::string_view arguments,
                        const CallerContext& caller) const;
    McpResult<nlohmann::json> read_resource(std::string_view uri,
                                            const CallerContext& caller) const;

  private:
    std::shared_ptr<const McpOps> ops_;
};

// The three resource entries of "resources/list", in order.
nlohmann::json resource_list();

}  // namespace kuv::mcp
