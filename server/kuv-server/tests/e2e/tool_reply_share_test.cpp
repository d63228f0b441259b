// MCP tools' lists against the real binary with a share of the budget for answers held for
// readers (KUV_LIMITS): a list longer than a share is the list made whole, alone, asked at once
// and in a batch, and beside its caller's slow reader too; its slow reader keeps only the text
// made ahead while other lists answer, and its notes in its caller's share for as long as it
// reads; a list whose page finds the database busy ends as a tool error with the busy text; each
// call of a batch of large lists is answered as it is alone, waiting for room as it would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_rows.hpp"
#include "kuv/platform/limits.hpp"
#include "limited_server.hpp"
#include "live_server.hpp"
#include "mcp_client.hpp"

namespace kuv::testing {
namespace {

using namespace std::chrono_literals;

using ToolReplyShare = LimitedServer<kShareLimits>;

// A "tools/call" of kuv.list_notes for `board`.
nlohmann::json list_notes_call(const std::string& board) {
    return rpc("tools/call", {{"name", "kuv.list_notes"}, {"arguments", {{"board_id", board}}}}, 7);
}

// The notes a reply to list_notes_call() lists, counted in its event's text: parsing megabytes
// of JSON costs the sanitized runs seconds.
std::size_t notes_listed(const HttpReply& reply) {
    EXPECT_NE(reply.body.find(R"("isError":false)"), std::string::npos)
        << reply.body.substr(0, 300);
    EXPECT_TRUE(reply.body.ends_with("}\n\n")) << "not a whole event";
    return occurrences(reply.body, R"(\"blob_key\":)");
}

TEST_F(ToolReplyShare, AToolsReplyBesideItsCallersSlowReaderIsAnsweredWhole) {
    Caller alice = who("mcp-lister");
    Caller bob = who("mcp-other");
    // The slow reader's list keeps 17 bytes a note: 50,000 notes, 0.85 MB (16 MB of JSON, more
    // than the system's buffers take), with a page and the text made ahead of it. The tool's reply
    // lists 4,500 notes, 2 MB of event: past the whole-answer bound, so that it keeps the rows of
    // its head at most (a page of them where those do not fit beside that list).
    const std::string archive = create_board(server(), alice, "Archive");
    insert_notes(server(), archive, 50000);
    const std::string listed = create_board(server(), alice, "Listed", 1);
    insert_notes(server(), listed, 4500);
    const std::string bobs = create_board(server(), bob, "His");
    insert_notes(server(), bobs, 4500);
    McpClient mine{server(), alice, {}};
    ASSERT_NO_FATAL_FAILURE(mine.open());
    McpClient his{server(), bob, {}};
    ASSERT_NO_FATAL_FAILURE(his.open());

    std::unique_ptr<Peer> slow;
    ASSERT_NO_FATAL_FAILURE(open_slow_reader(slow, ask_for("/notes?board_id=" + archive, alice)));
    {
        SCOPED_TRACE("the reply of the slow reader's identity");
        auto mine_now = mine.post(list_notes_call(listed));
        ASSERT_EQ(mine_now.status, 200) << mine_now.body.substr(0, 300);
        EXPECT_EQ(notes_listed(mine_now), 4500u);
    }
    // Another identity's reply of the same size answers meanwhile, all of it.
    auto others = his.post(list_notes_call(bobs));
    ASSERT_EQ(others.status, 200) << others.body.substr(0, 300);
    EXPECT_GT(others.body.size(), platform::kDefaultLimits.whole_answer);
    EXPECT_EQ(notes_listed(others), 4500u);

    // Once the slow reader has gone, the reply is the same.
    slow.reset();
    auto again = mine.post(list_notes_call(listed));
    ASSERT_EQ(again.status, 200) << again.body.substr(0, 300);
    EXPECT_EQ(notes_listed(again), 4500u);
}

// The event of a reply whose message is `data`, as the server frames it.
std::string reply_event(const std::string& data) {
    return "retry: " + std::to_string(platform::kDefaultLimits.mcp_retry_ms) + "\ndata: " + data +
           "\n\n";
}

// The tool's text of a kuv.list_notes reply listing the notes of `rest_list`, the REST list of
// the same board, as a reply made whole gives it, as a JSON string: those records as MCP clients
// get them (every note encrypted, none marked shared), indented as their generic JSON value.
std::string list_notes_text(const std::string& rest_list) {
    auto notes = nlohmann::json::parse(rest_list);
    for (auto& note : notes) {
        note["encrypted"] = true;
        note.erase("shared");
    }
    return nlohmann::json(notes.dump(2)).dump();
}

// The message of a reply to request `id` whose tool's text is `text`.
std::string list_notes_message(const std::string& text, int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{"content":[{"text":)" +
           text + R"(,"type":"text"}],"isError":false}})";
}

// An MCP session of `revision` for `caller`, opened through the fixture's client.
McpClient open_session(LiveServer& server, const Caller& caller, const std::string& revision) {
    McpClient client{server, caller, {}};
    auto r = client.post(rpc("initialize", {{"protocolVersion", revision},
                                            {"capabilities", nlohmann::json::object()},
                                            {"clientInfo", {{"name", "test"}, {"version", "1"}}}}));
    EXPECT_EQ(r.status, 200) << r.body;
    client.session = r.header("mcp-session-id");
    EXPECT_EQ(client.post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}).status,
              202);
    return client;
}

TEST_F(ToolReplyShare, AToolsListLargerThanAShareIsTheListMadeWholeAloneAtOnceAndInABatch) {
    Caller alice = who("long-mcp-list");
    // 8,000 notes: an event of about 3.6 MB, past a share (2.5 MB).
    const std::string board = create_board(server(), alice, "Long");
    insert_notes(server(), board, 8000);
    auto rest = server().get("/notes?board_id=" + board, alice.auth());
    ASSERT_EQ(rest.status, 200);
    const std::string text = list_notes_text(rest.body);
    const std::string one = reply_event(list_notes_message(text, 7));
    ASSERT_GT(one.size(), 2'500'000u);

    McpClient mine = open_session(server(), alice, "2025-06-18");
    {
        SCOPED_TRACE("alone");
        auto r = mine.post(list_notes_call(board));
        ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
        EXPECT_EQ(r.header("content-type"), "text/event-stream");
        EXPECT_TRUE(r.body == one) << r.body.size() << " bytes, " << one.size() << " expected";
    }
    {
        // Four keep more than a share while their first rows are kept: one that does not fit
        // waits for the others' room (3 s), and past it is the busy error, never a broken list;
        // asked again, it answers whole.
        SCOPED_TRACE("four calls at once of one identity, readers that keep up");
        std::vector<HttpReply> replies(4);
        std::vector<std::thread> callers;
        for (auto& reply : replies)
            callers.emplace_back([&] { reply = mine.post(list_notes_call(board)); });
        for (auto& t : callers) t.join();
        const std::string busy = reply_event(
            R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"text":"unavailable: too many )"
            R"(answers wait for their readers, retry later","type":"text"}],"isError":true}})");
        std::size_t whole = 0;
        for (const auto& r : replies) {
            EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
            if (r.body == one) {
                ++whole;
                continue;
            }
            EXPECT_EQ(r.body, busy) << r.body.size() << " bytes";
            EXPECT_TRUE(mine.post(list_notes_call(board)).body == one) << "asked again";
        }
        EXPECT_GE(whole, 1u) << "the first fits the share alone";
    }
    {
        SCOPED_TRACE("twice in a batch");
        McpClient batched = open_session(server(), alice, "2025-03-26");
        auto call = [&](int id) {
            return rpc("tools/call",
                       {{"name", "kuv.list_notes"}, {"arguments", {{"board_id", board}}}}, id);
        };
        auto r = batched.post(nlohmann::json::array({call(1), call(2)}));
        ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
        const std::string both = reply_event("[" + list_notes_message(text, 1) + "," +
                                             list_notes_message(text, 2) + "]");
        EXPECT_TRUE(r.body == both) << r.body.size() << " bytes, " << both.size() << " expected";
    }
}

// The message of a one-event reply's body.
std::string message_of(const std::string& body) {
    const std::size_t data = body.find("\ndata: ");
    EXPECT_NE(data, std::string::npos) << body.substr(0, 100);
    EXPECT_TRUE(body.ends_with("\n\n")) << "not a whole event";
    return body.substr(data + 7, body.size() - 2 - data - 7);
}

// `message`, a reply to request 7, as the reply to request `id`.
std::string with_id(const std::string& message, int id) {
    const std::string seven = R"({"jsonrpc":"2.0","id":7,)";
    EXPECT_TRUE(message.starts_with(seven)) << message.substr(0, 100);
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + "," + message.substr(seven.size());
}

// A batch's calls are answered one after another, each counted as it is written and given back
// as its reader takes it: lists that each fit a share alone, together several shares, or one
// beside the text of the call before it, are each answered whole, with the bytes each gets alone.
TEST_F(ToolReplyShare, EveryCallOfABatchOfLargeListsIsAnsweredAsItIsAlone) {
    Caller alice = who("batched-lists");
    McpClient alone = open_session(server(), alice, "2025-06-18");
    McpClient batched = open_session(server(), alice, "2025-03-26");
    // A one-note board whose snippet is 700 KB, to escape twice (1.4 MB of the tool's text), and
    // a note of three blocks of 300 KB: each list keeps about one of its rows for its reader.
    const std::string board = create_board(server(), alice, "One large note");
    insert_notes(server(), board, 1);
    ASSERT_TRUE(server().db().run(storage::execute,
                                  "UPDATE notes SET content = CAST(replace(hex(zeroblob(140000)), "
                                  "'00', 'é\"' || char(10) || 'x') AS BLOB) WHERE board_id = ?",
                                  board));
    const std::string blocks = insert_note(server(), create_board(server(), alice, "Blocks", 1));
    insert_blocks(blocks, 3, 300'000);
    // A block of 1.9 MB: its list fits a share alone, not beside the 800 KB of text of two blocks
    // of 300 KB made before it, all of which a reply makes before it sends any.
    const std::string two = insert_note(server(), create_board(server(), alice, "Two", 2));
    insert_blocks(two, 2, 300'000);
    const std::string large = insert_note(server(), create_board(server(), alice, "Large", 3));
    insert_blocks(large, 1, 1'900'000);
    const auto tool = [](const char* name, nlohmann::json arguments) {
        return nlohmann::json{{"name", name}, {"arguments", std::move(arguments)}};
    };
    const nlohmann::json notes_call = tool("kuv.list_notes", {{"board_id", board}});
    const nlohmann::json blocks_call = tool("kuv.list_blocks", {{"note_id", blocks}});
    const nlohmann::json two_call = tool("kuv.list_blocks", {{"note_id", two}});
    const nlohmann::json large_call = tool("kuv.list_blocks", {{"note_id", large}});
    struct Case {
        std::string what;
        std::vector<nlohmann::json> calls;  // the params of each
    } cases[] = {
        {"12 x kuv.list_notes", std::vector(12, notes_call)},
        {"16 x kuv.list_notes", std::vector(16, notes_call)},
        {"12 x kuv.list_blocks", std::vector(12, blocks_call)},
        {"16 x kuv.list_blocks", std::vector(16, blocks_call)},
        {"a list after another's text", {two_call, large_call}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string want = "[";
        nlohmann::json batch = nlohmann::json::array();
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            const int id = static_cast<int>(i) + 1;
            auto one = alone.post(rpc("tools/call", c.calls[i], 7));
            ASSERT_EQ(one.status, 200) << one.body.substr(0, 300);
            const std::string message = message_of(one.body);
            ASSERT_NE(message.find(R"("isError":false)"), std::string::npos)
                << message.substr(0, 300);
            batch.push_back(rpc("tools/call", c.calls[i], id));
            want += (id > 1 ? "," : "") + with_id(message, id);
        }
        want += "]";
        const std::size_t logged = server().log().size();
        auto r = batched.post(batch);
        ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
        EXPECT_EQ(occurrences(r.body, R"("isError":false)"), c.calls.size())
            << occurrences(r.body, "answer_share must be raised") << " refused as never fitting";
        EXPECT_TRUE(r.body == reply_event(want))
            << r.body.size() << " bytes, " << reply_event(want).size() << " expected";
        const std::string log = server().log();
        EXPECT_EQ(log.find("ERROR", logged), std::string::npos) << log.substr(logged, 300);
    }
}

// A batch's call whose list does not fit beside its caller's other answers waits for room as it
// would alone: it is the busy error once the wait is over, or answered once room comes, the calls
// after it answered all the same; a list with a row larger than a share is that error at once.
TEST_F(ToolReplyShare, ABatchsCallWaitsForRoomOthersHoldAsItWouldAlone) {
    Caller alice = who("batch-waits");
    McpClient alone = open_session(server(), alice, "2025-06-18");
    McpClient batched = open_session(server(), alice, "2025-03-26");
    // A slow reader's list keeps 17 bytes a note: 100,000 notes, 1.7 MB of the 2.5 MB share.
    const std::string archive = create_board(server(), alice, "Archive");
    insert_notes(server(), archive, 100000);
    // A list that keeps 700 KB, and one of a 3 MB block, a page larger than a share.
    const std::string board = create_board(server(), alice, "One large note", 1);
    insert_notes(server(), board, 1);
    ASSERT_TRUE(server().db().run(
        storage::execute, "UPDATE notes SET content = randomblob(700000) WHERE board_id = ?",
        board));
    const std::string note = insert_note(server(), create_board(server(), alice, "Block", 2));
    insert_blocks(note, 1, 3'000'000);
    const auto list_call = [&](int id) {
        return rpc("tools/call", {{"name", "kuv.list_notes"}, {"arguments", {{"board_id", board}}}},
                   id);
    };
    const auto never_fits_call = [&](int id) {
        return rpc("tools/call", {{"name", "kuv.list_blocks"}, {"arguments", {{"note_id", note}}}},
                   id);
    };
    const nlohmann::json batch = nlohmann::json::array(
        {never_fits_call(1), list_call(2), rpc("ping", nlohmann::json::object(), 3)});
    const std::string never_fits = message_of(alone.post(never_fits_call(7)).body);
    ASSERT_NE(never_fits.find("answer_share must be raised"), std::string::npos) << never_fits;
    const std::string listed = message_of(alone.post(list_call(7)).body);
    ASSERT_NE(listed.find(R"("isError":false)"), std::string::npos) << listed.substr(0, 300);
    const std::string head = "[" + with_id(never_fits, 1) + ",";
    const std::string ping = R"({"jsonrpc":"2.0","id":3,"result":{}})";

    std::unique_ptr<Peer> slow;
    ASSERT_NO_FATAL_FAILURE(open_slow_reader(slow, ask_for("/notes?board_id=" + archive, alice)));
    {
        SCOPED_TRACE("while the slow reader holds its share");
        auto r = batched.post(batch);
        ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
        EXPECT_EQ(r.body, reply_event(head +
                                      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"text":)"
                                      R"("unavailable: too many answers wait for their readers, )"
                                      R"(retry later","type":"text"}],"isError":true}},)" +
                                      ping + "]"));
    }
    {
        SCOPED_TRACE("the slow reader gone while the call waits");
        Peer peer(server().port());
        ASSERT_TRUE(peer.send(ask_mcp(authority(), batched, batch)));
        std::string got;
        // The first call's answer came: the second waits for room.
        ASSERT_TRUE(peer.read_until(got, "answer_share must be raised")) << got.substr(0, 300);
        slow.reset();
        ASSERT_TRUE(peer.read_until(got, "\r\n0\r\n\r\n")) << got.size() << " bytes";
        bool ended = false;
        const std::string body = unchunked(got, ended);
        ASSERT_TRUE(ended);
        EXPECT_TRUE(body == reply_event(head + with_id(listed, 2) + "," + ping + "]"))
            << body.substr(0, 300);
    }
}

// The tool's text of a list whose REST answer is `rest_list`: its records as their generic JSON
// value, indented, as a JSON string.
std::string tool_text_of(const std::string& rest_list) {
    return nlohmann::json(nlohmann::json::parse(rest_list).dump(2)).dump();
}

// Lists of a few records each larger than a page, together more than a share, and each within
// the body limit: the tools answer them whole, the REST lists' records in the tools' form, as
// their REST lists do.
TEST_F(ToolReplyShare, ToolListsOfAFewLargeRecordsAnswerWithTheRestListsRecords) {
    Caller alice = who("large-records");
    McpClient mine = open_session(server(), alice, "2025-06-18");
    const auto as_tool_reply = [](const std::string& text) {
        return reply_event(list_notes_message(text, 7));
    };
    {
        SCOPED_TRACE("kuv.list_blocks of 3 blocks of 1 MB");
        const std::string note = insert_note(server(), create_board(server(), alice, "Blocks"));
        insert_blocks(note, 3, 1'000'000);
        auto rest = server().get("/notes/" + note + "/blocks", alice.auth());
        ASSERT_EQ(rest.status, 200);
        auto r = mine.post(rpc(
            "tools/call", {{"name", "kuv.list_blocks"}, {"arguments", {{"note_id", note}}}}, 7));
        ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
        EXPECT_TRUE(r.body == as_tool_reply(tool_text_of(rest.body))) << r.body.size() << " bytes";
    }
    struct Case {
        const char* what;
        int notes;
        const char* update;  // of the notes' rows
    } cases[] = {
        // Text to escape twice: a two-byte character, a quote and a line break.
        {"3 notes with 1 MB snippets", 3,
         "UPDATE notes SET content = CAST(replace(hex(zeroblob(200000)), '00', 'é\"' || "
         "char(10) || 'x') AS BLOB) WHERE board_id = ?"},
        {"3 notes with 1.4 MB titles", 3,
         "UPDATE notes SET title = randomblob(1050000) WHERE board_id = ?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string board = create_board(server(), alice, c.what);
        insert_notes(server(), board, c.notes);
        ASSERT_TRUE(server().db().run(storage::execute, c.update, board));
        auto rest = server().get("/notes?board_id=" + board, alice.auth());
        ASSERT_EQ(rest.status, 200);
        const std::string want = as_tool_reply(list_notes_text(rest.body));
        ASSERT_GT(want.size(), 2'500'000u);
        auto r = mine.post(list_notes_call(board));
        ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
        EXPECT_TRUE(r.body == want) << r.body.size() << " bytes, " << want.size() << " expected";
    }
}

TEST_F(ToolReplyShare, ASlowToolsReaderKeepsOnlyTheTextMadeAheadWhileOtherListsAnswer) {
    Caller alice = who("slow-mcp-reader");
    Caller bob = who("fast-mcp-reader");
    // 20,000 notes: an event of about 9 MB, more than what the system's buffers take.
    const std::string board = create_board(server(), alice, "Long");
    insert_notes(server(), board, 20000);
    const std::string bobs = create_board(server(), bob, "His");
    insert_notes(server(), bobs, 4500);
    McpClient mine = open_session(server(), alice, "2025-06-18");
    McpClient his = open_session(server(), bob, "2025-06-18");

    // A reader that takes the head and then nothing.
    std::unique_ptr<Peer> slow;
    std::string got;
    ASSERT_NO_FATAL_FAILURE(
        open_slow_reader(slow, ask_mcp(authority(), mine, list_notes_call(board)), &got));
    ASSERT_NE(lower_head(got).find("\r\ntransfer-encoding: chunked\r\n"), std::string::npos);
    {
        SCOPED_TRACE("another identity's list");
        auto r = his.post(list_notes_call(bobs));
        ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
        EXPECT_EQ(notes_listed(r), 4500u);
    }
    // The slow reader's own identity, again.
    auto whole = mine.post(list_notes_call(board));
    ASSERT_EQ(whole.status, 200) << whole.body.substr(0, 300);

    // Read on, it is the same event. Each chunk is what waited to be sent: the head made before
    // the first send, then no more than the text made ahead and the piece that reached it.
    slow->widen_receive_buffer();
    ASSERT_TRUE(slow->read_until(got, "\r\n0\r\n\r\n")) << got.size() << " bytes";
    bool ended = false;
    std::vector<std::size_t> sizes;
    const std::string body = unchunked(got, ended, &sizes);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(body == whole.body) << body.size() << " bytes, " << whole.body.size() << " whole";
    constexpr auto& limits = platform::kDefaultLimits;
    ASSERT_GT(sizes.size(), 2u);
    EXPECT_LE(sizes[0], limits.whole_answer + 2 * limits.answer_piece);
    for (std::size_t i = 1; i < sizes.size(); ++i)
        EXPECT_LE(sizes[i], limits.answer_ahead + 2 * limits.answer_piece) << "chunk " << i;
}

TEST_F(ToolReplyShare, AToolsListKeepsItsNotesInItsCallersShareForAsLongAsItsReader) {
    Caller alice = who("mcp-archive");
    // A list keeps 17 bytes a note: 100,000 notes, 1.7 MB, over half of a share.
    const std::string board = create_board(server(), alice, "Archive");
    insert_notes(server(), board, 100000);
    McpClient mine = open_session(server(), alice, "2025-06-18");
    std::unique_ptr<Peer> slow;
    ASSERT_NO_FATAL_FAILURE(
        open_slow_reader(slow, ask_mcp(authority(), mine, list_notes_call(board))));
    // The same list again does not fit beside it: it waits for room as a REST list does (3 s,
    // holding no thread), then is the tool's busy error.
    EXPECT_EQ(mine.tool("kuv.list_notes", {{"board_id", board}}),
              "!unavailable: too many answers wait for their readers, retry later");

    // Once the slow reader has gone, its share is given back and the list answers again.
    slow.reset();
    EXPECT_EQ(status_within_10s("/notes?board_id=" + board, alice), 200)
        << "still refused 10 s after its slow reader went";
}

TEST_F(ToolReplyShare, AToolsListWhosePageFindsTheDatabaseBusyEndsAsAToolErrorWithTheBusyText) {
    Caller alice = who("busy-mcp-list");
    const std::string board = create_board(server(), alice, "Long");
    insert_notes(server(), board, 40000);
    McpClient mine = open_session(server(), alice, "2025-06-18");
    std::unique_ptr<Peer> slow;
    std::string got;
    ASSERT_NO_FATAL_FAILURE(
        open_slow_reader(slow, ask_mcp(authority(), mine, list_notes_call(board)), &got));

    // The file held as another process would, past the server's busy wait, while the reader
    // reads on: the next page cannot be read.
    auto lock = server().db().acquire();
    ASSERT_TRUE(lock);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!(*lock)->exec("BEGIN EXCLUSIVE"))
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the file could not be taken";
    slow->widen_receive_buffer();
    const bool answered = slow->read_until(got, "\r\n0\r\n\r\n");
    ASSERT_TRUE((*lock)->exec("ROLLBACK"));
    ASSERT_TRUE(answered) << "no end of the answer, " << got.size() << " bytes";
    // The event still ends, its one message whole: the text sent so far, then the busy text as
    // the result's last item, the result an error.
    bool ended = false;
    const std::string body = unchunked(got, ended);
    ASSERT_TRUE(ended) << body.substr(body.size() - std::min<std::size_t>(body.size(), 200));
    ASSERT_TRUE(body.starts_with("retry: ")) << body.substr(0, 100);
    ASSERT_TRUE(body.ends_with("\n\n")) << body.substr(body.size() - 100);
    const std::size_t data = body.find("\ndata: ") + 7;
    auto message = nlohmann::json::parse(body.substr(data, body.size() - 2 - data), nullptr, false);
    ASSERT_FALSE(message.is_discarded()) << "the message is no JSON";
    const auto& result = message.at("result");
    EXPECT_TRUE(result.at("isError").get<bool>());
    EXPECT_EQ(result.at("content").back().at("text"),
              "unavailable: the database is busy, retry later");
    EXPECT_EQ(body.find("database is locked"), std::string::npos);
    const std::string log = server().log();
    EXPECT_NE(log.find("tool reply ended at a page that failed: unavailable: the database is busy"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("database is locked"), std::string::npos) << log;
}

}  // namespace
}  // namespace kuv::testing
