// JSON-RPC messages read from POST bodies: their kinds, the id as echoed, params as text, the
// refusals, and the bound on nesting.
#include <gtest/gtest.h>

#include <string>

#include "rpc_text.hpp"

using namespace kuv::mcp;

namespace {

// Feeds whole message bodies to read_rpc_message through read(), which flattens the outcome into
// one line of text, so a table of bodies and expected texts can cover accepted messages and
// refusals alike. The refusal texts are compared in full, down to the column where reading
// stopped. nested() builds the bracket towers that probe the depth limit from both sides. The last
// test takes named members out of a params text with param_members. The tests share only constants
// and these helpers.
std::string nested(std::size_t levels, std::string_view inner = "") {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// "request id method params", "notification method", "response id", or "!" and the refusal.
std::string read(const std::string& body) {
    auto m = read_rpc_message(body);
    if (!m) return "!" + m.error();
    switch (m->kind) {
        // With no params the text after the method is empty, so the expected line ends in a space:
        // "request 1 ping ".
        case RpcMessage::Kind::request:
            return "request " + m->id + " " + m->method + " " + std::string(m->params);
        case RpcMessage::Kind::notification:
            return "notification " + m->method + " " + std::string(m->params);
        // Only the id is reported for a response, which is why a result and an error body both
        // read as "response 3".
        case RpcMessage::Kind::response:
            break;
    }
    return "response " + m->id;
}

// A body that is well-formed JSON but not an acceptable message gets this text, which has no line
// and column, unlike the syntax errors.
const std::string kMismatch =
    "!fail to deserialize request body data did not match any variant of JSON-RPC message";

}  // namespace

TEST(RpcText, KindsIdsAndParams) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "request 1 ping "},
        {R"( {"method":"tools/call","params":{"name":"x", "arguments":{}},"id":"a","jsonrpc":"2.0"} )",
         R"(request "a" tools/call {"name":"x", "arguments":{}})"},
        // The id is echoed as this server writes JSON.
        {R"({"jsonrpc":"2.0","id":"\u00e9\/\"","method":"m"})", "request \"\xc3\xa9/\\\"\" m "},
        {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"m"})",
         "request 18446744073709551615 m "},
        {R"({"jsonrpc":"2.0","id":-5,"method":"m"})", "request -5 m "},
        {R"({"jsonrpc":"2.0","id":-0,"method":"m"})", "request 0 m "},
        {R"({"jsonrpc":"2.0","id" : "b" ,"method":"m"})", "request \"b\" m "},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
         "notification notifications/initialized "},
        {R"({"jsonrpc":"2.0","id":3,"result":{}})", "response 3"},
        {R"({"jsonrpc":"2.0","id":3,"error":{"code":1}})", "response 3"},
        // A repeated member counts at its last value; unknown ones are passed over.
        {R"({"jsonrpc":"1.0","jsonrpc":"2.0","id":1,"method":"a","method":"b","x":[{}]})",
         "request 1 b "},
        {R"({"jsonrpc":"2\u002e0","id":1,"method":"m"})", "request 1 m "},
    };
    for (const auto& [body, want] : cases) EXPECT_EQ(read(body), want) << body;
}

TEST(RpcText, Refusals) {
    // At the end of input the column is the number of bytes read (17 for the cut object), and for
    // trailing characters it is that of the first stray one (x is the 39th). A null id is refused,
    // not taken for a notification, and params must be an object when present.
    const std::pair<std::string, std::string> cases[] = {
        {"", "!fail to deserialize request body EOF while parsing a value at line 1 column 0"},
        {R"({"jsonrpc":"2.0",)",
         "!fail to deserialize request body EOF while parsing a value at line 1 column 17"},
        {R"({"jsonrpc":"2.0","id":1,"method":"m"} x)",
         "!fail to deserialize request body trailing characters at line 1 column 39"},
        {"[1, 2", "!fail to deserialize request body EOF while parsing a list at line 1 column 5"},
        {"[]", kMismatch},
        {"5", kMismatch},
        {R"("text")", kMismatch},
        {R"({"id":1,"method":"m"})", kMismatch},
        {R"({"jsonrpc":"2.0","id":1.0,"method":"m"})", kMismatch},
        {R"({"jsonrpc":"2.0","id":null,"method":"m"})", kMismatch},
        {R"({"jsonrpc":"2.0","id":1,"method":5})", kMismatch},
        {R"({"jsonrpc":"2.0","id":1,"method":"m","params":[]})", kMismatch},
        {R"({"jsonrpc":"2.0","id":1,"method":"m","params":null})", kMismatch},
        {R"({"jsonrpc":"2.0","result":{}})", kMismatch},
        {R"({"jsonrpc":"2.0","id":1})", kMismatch},
    };
    for (const auto& [body, want] : cases) EXPECT_EQ(read(body), want) << body;
}

// Nesting is bounded wherever it occurs, before anything is kept of the message.
TEST(RpcText, NestingIsBounded) {
    auto with_params = [](const std::string& value) {
        return R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"a":)" + value + "}}";
    };
    // The message, its params and a value 62 deep: 64 levels in all.
    EXPECT_EQ(read(with_params(nested(62))).substr(0, 12), "request 1 m ");
    // The value starts after 51 bytes and two levels, so its 63rd bracket is level 65, at column
    // 51 + 63 = 114.
    EXPECT_EQ(read(with_params(nested(63))),
              "!fail to deserialize request body recursion limit exceeded at line 1 column 114");
    // Exactly 64 levels pass the depth check, so the refusal here is about the array not being a
    // message.
    EXPECT_EQ(read(nested(64, "1")), kMismatch);
    EXPECT_EQ(read(nested(100000)),
              "!fail to deserialize request body recursion limit exceeded at line 1 column 65");
    // The opening text is 21 bytes and the message is level 1, so the 64th object opens level 65
    // at column 21 + 63 * 5 + 1 = 337. Nothing is closed, yet the limit is reported and not the
    // end of input, because it is met first.
    std::string objects = R"({"jsonrpc":"2.0","x":)";
    for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
    // The 64th object of "x", at byte 21 + 63 * 5.
    EXPECT_EQ(read(objects),
              "!fail to deserialize request body recursion limit exceeded at line 1 column 337");
}

TEST(RpcText, ParamMembers) {
    // Results follow the order of the names asked for, not that of the text. Values stay raw JSON,
    // so string_value is needed to unquote one and gives nothing for an object.
    auto [name, arguments, task] = param_members<3>(
        R"({"arguments":{"id":"x"},"name":"kuv.get_note","name":"kuv.list_boards"})",
        {"name", "arguments", "task"});
    EXPECT_EQ(string_value(name), "kuv.list_boards");
    EXPECT_EQ(arguments, R"({"id":"x"})");
    EXPECT_FALSE(task);
    EXPECT_FALSE(string_value(arguments));
    auto [none] = param_members<1>("", {"name"});
    EXPECT_FALSE(none);
}
