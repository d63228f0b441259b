// A reply's event made a piece at a time: the event of the answers made whole, a batch's in one
// array; an answer whose piece fails is its error result while the others stand, alone where
// nothing was sent yet, or once it streams its text so far ended and followed by the error's; a
// batch's answers made one at a time as the reply gets to each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_ops.hpp"
#include "kuv/mcp/server.hpp"
#include "transport/reply_pieces.hpp"

using namespace kuv::mcp;
using namespace kuv::mcp::testing;

namespace {

struct ReplyPiecesTest : ::testing::Test {
    std::shared_ptr<FakeOps> ops = std::make_shared<FakeOps>();
    McpServer server{ops};
    CallerContext all{{}, {}, {"*"}, {}};

    RpcAnswer list() {
        return server.call_tool("kuv.list_notes",
                                R"({"board_id":"00000000-0000-4000-8000-000000000001"})", all);
    }
    // The message of a response to `id`, its answer made whole.
    std::string whole(const std::string& id, RpcAnswer answer) {
        std::string out = R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)";
        answer.append_to(out);
        return out + "}";
    }
    std::vector<ReplyPieces::Response> two() {
        std::vector<ReplyPieces::Response> r;
        r.push_back({"1", list()});
        r.push_back({"\"b\"", server.call_tool("kuv.list_boards", "{}", all)});
        return r;
    }
};

TEST_F(ReplyPiecesTest, InPiecesTheEventIsTheAnswersMadeWhole) {
    ops->listed = 193;
    const std::string list_message = whole("1", list());
    const std::string search_message =
        whole("\"b\"", server.call_tool("kuv.list_boards", "{}", all));
    struct Case {
        const char* what;
        bool batch;
        std::string data;
    } cases[] = {
        {"one", false, list_message},
        {"a batch", true, "[" + list_message + "," + search_message + "]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string want = "retry: 3000\ndata: " + c.data + "\n\n";
        for (bool streamed : {false, true}) {
            auto responses = two();
            if (!c.batch) responses.pop_back();
            ReplyPieces reply(3000, std::move(responses), c.batch);
            std::string event;
            bool more = reply.next(event);
            EXPECT_TRUE(more);
            if (streamed) reply.streaming();
            while (more) more = reply.next(event);
            EXPECT_EQ(event, want) << (streamed ? "streamed" : "whole");
        }
    }
}

TEST_F(ReplyPiecesTest, AFailedPieceIsItsErrorWholeAndEndsItsAnswerAsThatErrorStreamed) {
    ops->listed = 768;
    ops->fails_after = 10;
    const std::string error = R"({"content":[{"text":"storage: database is busy","type":"text"}])"
                              R"(,"isError":true})";
    {
        SCOPED_TRACE("nothing sent, the other answer standing");
        const std::string search_message =
            whole("\"b\"", server.call_tool("kuv.list_boards", "{}", all));
        ReplyPieces reply(3000, two(), true);
        std::string event;
        while (reply.next(event)) {
        }
        EXPECT_EQ(event,
                  "retry: 3000\ndata: ["
                  R"({"jsonrpc":"2.0","id":1,"result":)" +
                      error + "}," + search_message + "]\n\n");
    }
    {
        SCOPED_TRACE("streamed, the other answer standing");
        const std::string search_message =
            whole("\"b\"", server.call_tool("kuv.list_boards", "{}", all));
        ReplyPieces reply(3000, two(), true);
        std::string event;
        ASSERT_TRUE(reply.next(event));
        ASSERT_TRUE(reply.next(event));
        reply.streaming();
        while (reply.next(event)) {
        }
        // The text so far, then the error's as a second text item: one JSON-RPC message per
        // request, the failed one an error result.
        const std::string tail = R"(","type":"text"},{"text":"storage: database is busy",)"
                                 R"("type":"text"}],"isError":true}})";
        const std::string end = tail + "," + search_message + "]\n\n";
        ASSERT_TRUE(event.ends_with(end));
        const std::string data = event.substr(event.find("data: ") + 6);
        auto parsed = nlohmann::json::parse(data.substr(0, data.size() - 2));
        const auto& result = parsed.at(0).at("result");
        EXPECT_TRUE(result.at("isError").get<bool>());
        ASSERT_EQ(result.at("content").size(), 2u);
        EXPECT_TRUE(result.at("content").at(0).at("text").get<std::string>().starts_with("["));
        EXPECT_EQ(parsed.at(1), nlohmann::json::parse(search_message));
    }
}

// A batch's answers are made one at a time, each once the one before it is all written; one
// that waits first appends nothing, leaves its wait, and is made when asked again.
TEST_F(ReplyPiecesTest, ABatchsAnswersAreMadeAsTheReplyGetsToEach) {
    ops->listed = 193;
    const std::string list_message = whole("1", list());
    const std::string boards_message =
        whole("\"b\"", server.call_tool("kuv.list_boards", "{}", all));
    std::string event;
    std::vector<std::string> made;  // what the reply held as each answer was made
    int waited = 0;
    ReplyPieces reply(3000, {"1", "\"b\""},
                      [&](std::size_t at, bool streamed) -> ReplyPieces::Made {
                          EXPECT_EQ(streamed, at == 1);
                          made.push_back(event);
                          if (at == 1 && waited++ == 0) return kuv::http::RunAgain([](auto) {});
                          return at == 0 ? list() : server.call_tool("kuv.list_boards", "{}", all);
                      });
    ASSERT_TRUE(reply.next(event));
    EXPECT_FALSE(reply.room_wait()) << "the first answer needs no wait";
    reply.streaming();
    std::size_t before_wait = 0;
    bool more = true;
    while (more && waited == 0) {
        before_wait = event.size();
        more = reply.next(event);
    }
    ASSERT_TRUE(more);
    EXPECT_EQ(event.size(), before_wait) << "a piece that waits appends nothing";
    EXPECT_TRUE(reply.room_wait());
    EXPECT_FALSE(reply.room_wait()) << "its wait is given once";
    while (more) more = reply.next(event);
    EXPECT_EQ(waited, 2);
    EXPECT_EQ(event, "retry: 3000\ndata: [" + list_message + "," + boards_message + "]\n\n");
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0], "retry: 3000\ndata: [");
    EXPECT_EQ(made[1], "retry: 3000\ndata: [" + list_message) << "made once the one before it";
    EXPECT_EQ(made[2], made[1]);
}

}  // namespace
