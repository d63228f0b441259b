#pragma once
// JSON-RPC messages read from their text without a tree of the whole: a POST body split into
// its parts, with a bound on nesting, and the members of a request's params object. What is
// not read is only passed over, so a message costs little more than its text.
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/platform/json/json_reader.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::mcp {

// Levels of arrays and objects a message may hold, itself included.
inline constexpr std::size_t kMaxNesting = platform::kDefaultLimits.mcp_nesting;

struct RpcMessage {
    enum class Kind { request, notification, response };
    Kind kind = Kind::request;
    std::string method;       // requests and notifications
    std::string id;           // requests and responses: the id as JSON text, to be echoed
    std::string_view params;  // the params object's text, empty when there is none
};

// The message of a POST body, or the text of its refusal: "fail to deserialize request body "
// followed by the reader's message, or by "data did not match any variant of JSON-RPC message"
// for well-formed JSON that is no single request, notification or response.
std::expected<RpcMessage, std::string> read_rpc_message(std::string_view body);

// True when the body is a JSON array (a batch) rather than one message.
bool is_batch(std::string_view body);

// The messages of a batch, in order: a JSON array of one to `max_messages` messages, each read
// as read_rpc_message reads a body. A fault anywhere refuses the whole with read_rpc_message's
// texts; an empty array is no message; more than `max_messages` is refused as
// "a batch holds at most {} messages", without reading further.
struct BatchRefusal {
    bool too_long = false;
    std::string text;
};
std::expected<std::vector<RpcMessage>, BatchRefusal> read_rpc_batch(std::string_view body,
                                                                    std::size_t max_messages);

// The text of the last value of each of `names` in a params object (none when absent).
template <std::size_t N>
std::array<std::optional<std::string_view>, N> param_members(
    std::string_view params, const std::array<std::string_view, N>& names) {
    std::array<std::optional<std::string_view>, N> values{};
    if (!params.empty()) (void)json::JsonReader(params).members(names, values);
    return values;
}

// A member's value when it is a string.
std::optional<std::string> string_value(std::optional<std::string_view> value);

}  // namespace kuv::mcp
