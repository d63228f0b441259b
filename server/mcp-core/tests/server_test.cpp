// The session server's answers: fixed protocol methods, the catalogue, tool calls and resources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_ops.hpp"
#include "kuv/mcp/server.hpp"
#include "kuv/platform/json/writer.hpp"

using namespace kuv::mcp;
using namespace kuv::mcp::testing;
using nlohmann::json;

namespace {

// Drives an McpServer over a fake set of operations and checks both what it answers and whether an
// operation was reached. A test builds params as JSON, dispatch() hands them over as text, and
// text() or rpc_error() reduces the answer to a string. The two helpers keep apart the two ways a
// call can fail: a JSON-RPC error, and a tool result flagged isError, shown with a leading "!".
// The fixture and the server share the fake, so a test can change its data between calls and read
// its call count.
struct ServerTest : ::testing::Test {
    // Must be declared before server, whose initializer reads it: members are initialized in the
    // order of their declaration.
    std::shared_ptr<FakeOps> ops = std::make_shared<FakeOps>();
    McpServer server{ops};
    CallerContext all{{}, {}, {"*"}, {}};

    // A request whose params are given as JSON (null: none).
    RpcAnswer dispatch(std::string_view method, const json& params, const CallerContext& c = {}) {
        // An empty brace argument makes a null json, so dispatch("ping", {}, {}) sends no params
        // text at all, while json::object() sends "{}".
        return server.dispatch_request(method, params.is_null() ? "" : params.dump(), c);
    }
    RpcAnswer call(const std::string& tool, json args, const CallerContext& c) {
        return dispatch("tools/call", {{"name", tool}, {"arguments", args}}, c);
    }
    // The text of a tool result, "!" in front when it is an error result. The result is written
    // as the compact JSON of its members in this order.
    std::string text(RpcAnswer a) {
        EXPECT_FALSE(a.is_error) << a.value.dump();
        // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a
        // value, so this return keeps an error answer from being read as a tool result.
        if (a.is_error) return {};
        std::string written;
        // The result is judged from the written bytes, not from a.value, because a list can still
        // turn into an error while it is being written.
        a.append_to(written);
        auto result = json::parse(written);
        std::string t = result["content"][0]["text"];
        bool is_error = result["isError"].get<bool>();
        // Parsing loses spacing and member order, so the expected bytes are rebuilt around the
        // parsed text and compared with what was written.
        std::string want = R"({"content":[{"text":)";
        kuv::json::append_string(want, t);
        want += R"(,"type":"text"}],"isError":)";
        want += is_error ? "true}" : "false}";
        EXPECT_EQ(written, want);
        return is_error ? "!" + t : t;
    }
    std::string rpc_error(const RpcAnswer& a) {
        EXPECT_TRUE(a.is_error) << a.value.dump();
        return std::to_string(a.value["code"].get<int>()) + " " +
               a.value["message"].get<std::string>();
    }
};

}  // namespace

TEST_F(ServerTest, FixedAnswers) {
    auto info = dispatch("initialize", {{"protocolVersion", "2025-06-18"}}, {});
    ASSERT_FALSE(info.is_error);
    EXPECT_EQ(info.value["protocolVersion"], "2025-06-18");
    EXPECT_EQ(info.value["capabilities"].dump(), R"({"resources":{},"tools":{}})");
    EXPECT_EQ(info.value["serverInfo"].dump(), R"({"name":"kuv","version":"0.1.0"})");
    // Pins the length of the instructions, not their wording: an edit that changes the length must
    // change this number too.
    EXPECT_EQ(info.value["instructions"].get<std::string>().size(), 143u);
    // Comparing vectors checks the order of the members as well as their names; sorted by key,
    // capabilities would come first.
    std::vector<std::string> members;
    for (const auto& [key, value] : info.value.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"protocolVersion", "capabilities", "serverInfo",
                                                 "instructions"}));

    // The revision the client asked for when this server speaks it, else the newest.
    const std::pair<json, std::string> revisions[] = {
        {{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
        {{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
        {{{"protocolVersion", "2025-11-25"}}, "2025-11-25"},
        {{{"protocolVersion", "2099-01-01"}}, "2025-11-25"},
        {{{"protocolVersion", "2025-06-18 "}}, "2025-11-25"},
        {{{"protocolVersion", 20250618}}, "2025-11-25"},
        {json::object(), "2025-11-25"},
        {json(), "2025-11-25"},
    };
    // The match is exact, and no mismatch is an error: a trailing space, a number in place of the
    // string, an empty object and absent params are each answered with 2025-11-25.
    for (const auto& [params, answered] : revisions)
        EXPECT_EQ(dispatch("initialize", params, {}).value["protocolVersion"], answered)
            << params.dump();

    EXPECT_EQ(dispatch("ping", {}, {}).value.dump(), "{}");
    EXPECT_EQ(dispatch("completion/complete", {}, {}).value.dump(),
              R"({"completion":{"values":[]}})");
    EXPECT_EQ(dispatch("prompts/list", {}, {}).value.dump(), R"({"prompts":[]})");
    EXPECT_EQ(dispatch("resources/templates/list", {}, {}).value.dump(),
              R"({"resourceTemplates":[]})");
    // Method names are case-sensitive, so "Ping" is as unknown as "no/such". The message of the
    // -32601 error is the bare method name.
    for (auto m :
         {"prompts/get", "logging/setLevel", "resources/subscribe", "resources/unsubscribe",
          "tasks/list", "tasks/get", "tasks/result", "tasks/cancel", "Ping", "no/such"})
        EXPECT_EQ(rpc_error(dispatch(m, {}, {})), std::string("-32601 ") + m);

    // The arguments are complete and the caller holds "*", so the task member alone causes the
    // refusal, and the call count shows that it comes before the operation.
    auto task = dispatch(
        "tools/call",
        {{"name", "kuv.get_note"}, {"arguments", {{"id", kNoteId}}}, {"task", json::object()}},
        all);
    EXPECT_EQ(rpc_error(task), "-32603 Task processing not implemented");
    EXPECT_EQ(ops->calls, 0);
}

TEST_F(ServerTest, ToolCatalogue) {
    // The caller has no scopes, so the catalogue is listed without any. auto copies the array out
    // of the temporary answer; a reference into it would dangle after this line.
    auto tools = dispatch("tools/list", {}, {}).value["tools"];
    // Stops the test on a wrong count, since the checks below index up to 16.
    ASSERT_EQ(tools.size(), 17u);
    EXPECT_EQ(tools[0]["name"], "kuv.search");
    EXPECT_EQ(tools[11]["name"], "kuv.get_dek");
    EXPECT_EQ(tools[16]["name"], "kuv.link_init");
    EXPECT_EQ(tools[1]["inputSchema"]["title"], "GetNoteArgs");
    EXPECT_FALSE(tools[1]["inputSchema"].contains("definitions"));
    EXPECT_TRUE(tools[1]["inputSchema"].dump().starts_with(
        R"({"$schema":"http://json-schema.org/draft-07/schema#","properties":)"));
    EXPECT_EQ(tools[12]["name"], "kuv.list_notes");
    EXPECT_EQ(tools[12]["inputSchema"]["required"], json::array({"board_id"}));
    // The last four tools share one bare schema, without the $schema member that the schema of
    // tools[1] starts with.
    for (int i = 13; i < 17; ++i)
        EXPECT_EQ(tools[i]["inputSchema"].dump(), R"({"properties":{},"type":"object"})");
    // An exact member count catches an extra field that the checks by name would miss.
    for (const auto& t : tools) EXPECT_EQ(t.size(), 3u) << t.dump();
}

TEST_F(ServerTest, ToolCallRefusalsComeInOrder) {
    CallerContext read_only{{}, {}, {"notes:read"}, {}};
    // Names are matched exactly, so a capital letter or a trailing space makes the tool unknown,
    // and the message repeats the name as sent.
    EXPECT_EQ(rpc_error(call("kuv.Get_note", {{"id", kNoteId}}, all)),
              "-32602 unknown tool: kuv.Get_note");
    EXPECT_EQ(rpc_error(call("kuv.get_note ", {}, all)), "-32602 unknown tool: kuv.get_note ");
    EXPECT_EQ(rpc_error(call("kuv.get_note", json::object(), all)), "-32602 missing field `id`");
    // Bad arguments beat a missing scope.
    EXPECT_EQ(rpc_error(call("kuv.append_block", json::object(), read_only)),
              "-32602 missing field `note_id`");
    EXPECT_EQ(rpc_error(call("kuv.list_notes", json::object(), all)),
              "-32602 missing field `board_id`");
    // These arguments are complete and QUJD is valid Base64 (the bytes ABC), so the outcome
    // depends on the scopes alone.
    json block = {{"note_id", kNoteId}, {"content_b64", "QUJD"}, {"block_type", "text"}};
    // A missing scope is reported inside a tool result, whereas an unknown tool or a missing field
    // is a JSON-RPC error with code -32602.
    EXPECT_EQ(text(call("kuv.append_block", block, read_only)), "!missing scope: notes:write");
    EXPECT_EQ(text(call("kuv.list_journal", json::object(), CallerContext{})),
              "!missing scope: journal:read");
    // None of the refusals so far reached an operation. The append below does, which makes the
    // count 1, and the bad Base64 after it must leave it at 1.
    EXPECT_EQ(ops->calls, 0);
    EXPECT_FALSE(text(call("kuv.append_block", block, CallerContext{{}, {}, {"mcp:*"}, {}}))
                     .starts_with("!"));

    EXPECT_EQ(text(call("kuv.upload_audio", {{"note_id", kNoteId}, {"bytes_b64", "QU JD"}}, all)),
              "!invalid argument: invalid base64 char");
    EXPECT_EQ(ops->calls, 1);
}

// Every Base64 argument is checked by the tool itself, with the one text, before its operation
// runs: the operation never sees content it could not decode.
TEST_F(ServerTest, Base64ArgumentsAreRefusedBeforeTheOperation) {
    // "QUI" uses only valid characters but lacks the padding of "QUI=", and "QU-D" has a character
    // from the URL-safe alphabet. Both get the same message, even though the first is wrong in
    // length only.
    const std::pair<std::string, json> bad[] = {
        {"kuv.upload_audio", {{"note_id", kNoteId}, {"bytes_b64", "QUI"}}},
        {"kuv.append_block",
         {{"note_id", kNoteId}, {"content_b64", "QU-D"}, {"block_type", "text"}}},
    };
    for (const auto& [tool, args] : bad)
        EXPECT_EQ(text(call(tool, args, all)), "!invalid argument: invalid base64 char") << tool;
    EXPECT_EQ(ops->calls, 0);
}

// Tool calls and resource reads test scopes by the one rule of the token's scope set: the exact
// word, "*" or "mcp:*", and no other pattern.
TEST_F(ServerTest, ToolsAndResourcesShareTheScopeRule) {
    struct Case {
        kuv::auth::ScopeSet granted;
        bool allowed;
    };
    // The refused rows are near misses: a wildcard on one family, other letter case, an empty set
    // and the write scope, which does not imply reading.
    const Case cases[] = {
        {{"notes:read"}, true},
        {{"*"}, true},
        {{"mcp:*"}, true},
        {{"notes:*"}, false},
        {{"MCP:*"}, false},
        {{"Notes:read"}, false},
        {{}, false},
        {{"notes:write"}, false},
    };
    for (const auto& c : cases) {
        CallerContext caller{{}, {}, c.granted, {}};
        auto tool = text(call("kuv.get_note", {{"id", kNoteId}}, caller));
        // Reads the same note as the tool call above with the same caller, so any difference
        // between the two outcomes comes from the scope check.
        auto read =
            dispatch("resources/read", {{"uri", "kuv://note/" + std::string(kNoteId)}}, caller);
        auto label = ::testing::PrintToString(c.granted);
        if (c.allowed) {
            EXPECT_FALSE(tool.starts_with("!")) << label << tool;
            EXPECT_FALSE(read.is_error) << label << read.value.dump();
        } else {
            EXPECT_EQ(tool, "!missing scope: notes:read") << label;
            // The wording is the same as the tool's, but a resource read has no error result to
            // put it in, so it comes as a JSON-RPC error with code -32603.
            EXPECT_EQ(rpc_error(read), "-32603 missing scope: notes:read") << label;
        }
    }
}

TEST_F(ServerTest, ToolResultTexts) {
    EXPECT_EQ(text(call("kuv.delete_note", {{"id", kNoteId}}, all)), "ok");
    EXPECT_EQ(text(call("kuv.download_audio", {{"note_id", kNoteId}}, all)), "[]");
    // Audio is returned as a JSON array of unsigned decimal numbers, so the byte 255 must not show
    // up as -1.
    ops->audio = {1, 255};
    EXPECT_EQ(text(call("kuv.download_audio", {{"note_id", kNoteId}}, all)), "[\n  1,\n  255\n]");
    // The extra argument "x" is ignored. The tool's text starts with created_at and ends with
    // position, while the board resource ends with created_at, so the two renderings are checked
    // separately.
    auto board = text(call("kuv.get_board", {{"id", kNoteId}, {"x", 1}}, all));
    EXPECT_TRUE(board.starts_with("{\n  \"created_at\"")) << board;
    EXPECT_TRUE(board.ends_with("\"position\": 0\n}")) << board;
    auto blocks = text(call("kuv.list_blocks", {{"note_id", kNoteId}}, all));
    // A block's position keeps its decimal point even for a whole number, unlike the board's
    // position of 0 above.
    EXPECT_NE(blocks.find("\"position\": 3.0"), std::string::npos) << blocks;
    EXPECT_NE(blocks.find("\"parent_block_id\": null"), std::string::npos) << blocks;
    auto note = text(call("kuv.get_note", {{"id", kNoteId}}, all));
    // A member can be left out altogether, as "shared" is here, while an absent parent block is
    // written as null and a false flag is written too.
    EXPECT_EQ(note.find("\"shared\""), std::string::npos);
    EXPECT_NE(note.find("\"encrypted\": false"), std::string::npos);
    EXPECT_EQ(text(call("kuv.list_boards", {{"anything", json::array()}}, all)), "[]");
    EXPECT_EQ(text(call("kuv.delete_board", {{"id", kNoteId}}, all)),
              "!unauthorized: not the board owner");
    EXPECT_EQ(text(call("kuv.get_dek", {{"note_id", kNoteId}}, all)), "!DEK not found");
    EXPECT_EQ(text(call("kuv.search", {{"query", "x"}}, all)),
              "!invalid argument: search is not available");
    // The missing query is found before the operation gets to say that search is not available.
    EXPECT_EQ(rpc_error(call("kuv.search", json::object(), all)), "-32602 missing field `query`");
    // AP8Q decodes to 0, 255, 16, so the upload is checked with a zero byte and the highest byte
    // value in it.
    ASSERT_EQ(text(call("kuv.upload_audio", {{"note_id", kNoteId}, {"bytes_b64", "AP8Q"}}, all)),
              "ok");
    EXPECT_EQ(ops->uploaded, (kuv::platform::Bytes{0, 255, 16}));
}

TEST_F(ServerTest, Resources) {
    auto list = dispatch("resources/list", {}, {}).value["resources"];
    ASSERT_EQ(list.size(), 3u);
    // The listed URIs hold placeholders such as {id}, although resources/templates/list answers
    // with an empty list.
    EXPECT_EQ(
        list[0].dump(),
        R"({"description":"A kuv note rendered as JSON metadata","mimeType":"application/json","name":"note","uri":"kuv://note/{id}"})");
    EXPECT_EQ(list[2]["uri"], "kuv://search?q={query}");

    auto read = [&](const std::string& uri, const CallerContext& c) {
        return dispatch("resources/read", {{"uri", uri}}, c);
    };
    std::string upper = kNoteId;
    // The cast to unsigned char is needed because toupper is undefined for negative values. Digits
    // and hyphens stay as they are.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto ok = read("kuv://note/" + upper, all);
    ASSERT_FALSE(ok.is_error) << ok.value.dump();
    auto item = ok.value["contents"][0];
    // An upper-case id finds the note, and the answer repeats the URI as the client wrote it, not
    // in a normalized form.
    EXPECT_EQ(item["uri"], "kuv://note/" + upper);
    EXPECT_EQ(item["mimeType"], "application/json");
    EXPECT_TRUE(item["text"].get<std::string>().starts_with("{\n  \"id\": \"")) << item["text"];

    CallerContext boards_only{{}, {}, {"boards:read"}, {}};
    // The scope is checked before the id is parsed, so a malformed id without notes:read gives the
    // scope error. The id is not trimmed: a trailing space makes it invalid and is kept in the
    // message. The scheme is case-sensitive.
    const std::pair<std::string, std::string> failures[] = {
        {rpc_error(read("kuv://note/not-a-uuid", boards_only)), "-32603 missing scope: notes:read"},
        {rpc_error(read("kuv://note/", all)), "-32603 invalid argument: invalid UUID: "},
        {rpc_error(read("kuv://note/" + std::string(kNoteId) + " ", all)),
         "-32603 invalid argument: invalid UUID: " + std::string(kNoteId) + " "},
        {rpc_error(read("kuv://note/00000000-0000-4000-8000-000000000000", all)),
         "-32603 note not found"},
        {rpc_error(read("kuv://search?q=a+b", all)),
         "-32603 invalid argument: search is not available"},
        {rpc_error(read("kuv://search?q=a", boards_only)), "-32603 missing scope: notes:read"},
        {rpc_error(read("KUV://note/x", all)),
         "-32603 not found: unknown resource URI: KUV://note/x"},
        {rpc_error(read("kuv://notes/x", all)),
         "-32603 not found: unknown resource URI: kuv://notes/x"},
    };
    for (const auto& [got, want] : failures) EXPECT_EQ(got, want);
    auto board = read("kuv://board/" + std::string(kNoteId), boards_only);
    ASSERT_FALSE(board.is_error);
    EXPECT_TRUE(board.value["contents"][0]["text"].get<std::string>().ends_with(
        "\"created_at\": \"2024-01-01T00:00:00+00:00\"\n}"));
}

// A list made a piece at a time as the reply is written: whole, or, once a piece fails, that
// error as the tool's result instead of a list cut short.
TEST_F(ServerTest, AListWhosePageFailsAsItIsWrittenAnswersTheError) {
    const json board = {{"board_id", "00000000-0000-4000-8000-000000000001"}};
    ops->listed = 193;
    auto whole = json::parse(text(call("kuv.list_notes", board, all)));
    ASSERT_EQ(whole.size(), ops->listed);
    // The last note carries its index as its color, "192" for 193 notes, which shows that the list
    // runs to its end and not merely that the count is right.
    EXPECT_EQ(whole.back()["color"], std::to_string(ops->listed - 1));
    ops->fails_after = 2;
    // text() also checks that this is a tool result and not a JSON-RPC error, and that the bytes
    // written hold nothing of the list begun before the failure.
    EXPECT_EQ(text(call("kuv.list_notes", board, all)), "!storage: database is busy");
}
