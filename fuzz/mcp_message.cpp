// POST bodies of "/mcp" through the JSON-RPC message reader, then the params of what it reads as
// a tool call, and those arguments through the tool-argument reader (records of each member
// kind), as the endpoint reads them. An id that is read must be echoed as JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kuv/platform/json/json_reader.hpp"
#include "kuv/protocol/mcp.hpp"
#include "rpc_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace args = kuv::protocol::mcp;
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto message = kuv::mcp::read_rpc_message(body);
    if (!message) return 0;
    if (!message->id.empty() && !kuv::json::JsonReader(message->id).skip_value()) std::abort();
    auto [name, arguments, task] =
        kuv::mcp::param_members<3>(message->params, {"name", "arguments", "task"});
    (void)kuv::mcp::string_value(name);
    (void)task;
    if (arguments) {
        (void)args::read_args<args::SearchArgs>(*arguments);
        (void)args::read_args<args::AppendBlockArgs>(*arguments);
    }
    return 0;
}
