// Peers that read or write slowly, or never finish, against the real binary with small limits
// (KUV_LIMITS): a steady slow reader gets a whole export over either protocol, however long its
// pieces, also through a small receive buffer behind a send buffer of megabytes, while one below
// the answer pace or pausing past the stall time is cut and the log says which limit cut it;
// readers that keep up all get their lists; block lists (the outline, versions,
// comments) larger than a caller's share of the budget for answers held for readers answer whole,
// with the bytes of the list read whole, and their slow readers hold a page and the text made
// ahead, not the list, while a large row counts in its identity's share until taken, and a list
// whose one page could never fit a share is refused saying what to change; slow readers
// of the export and the note list hold no more than their identity's share of that budget, while
// another identity's lists answer; an export leaves out a note deleted between the read of its row
// and of its content; an MCP tool's list longer than a share is the list made whole, alone, asked
// at once and in a batch, beside its caller's slow reader too, and its slow reader keeps only the
// text made ahead while other lists answer; a list whose page finds the database busy ends short
// with the busy text; a note list whose reader loses the board meanwhile ends short; a WebSocket
// message that is too long or never finished ends its connection; a request body too slow is
// answered 408; an HTTP/1.0 request with Transfer-Encoding ends its connection after its answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_rows.hpp"
#include "h2_client.hpp"
#include "kuv/api/ops/blocks.hpp"
#include "kuv/api/records/blocks.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/json/record.hpp"
#include "kuv/platform/json/writer.hpp"
#include "kuv/platform/limits.hpp"
#include "kuv/platform/utf8.hpp"
#include "live_server.hpp"
#include "mcp_client.hpp"
#include "raw_answer.hpp"

namespace kuv::testing {
namespace {

using namespace std::chrono_literals;

// One TCP connection spoken raw; every wait is bounded.
class Peer {
  public:
    // With `receive_buffer`, the system holds no more than about that much of what the server
    // sends ahead of the reads.
    explicit Peer(std::uint16_t port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Peer() { ::close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool send(std::string_view bytes) {
        while (connected_ && !bytes.empty()) {
            auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return connected_;
    }

    // From now on the system may hold much more ahead of the reads.
    void widen_receive_buffer() {
        int size = 1 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }

    // Reads until `got` holds `marker`; false when the peer ends or stays silent first.
    bool read_until(std::string& got, std::string_view marker) {
        while (got.find(marker) == std::string::npos) {
            if (!read_some(got, 15s)) return false;
        }
        return true;
    }

    // Everything until the server ends the connection; false when it is still open after
    // `bound`.
    bool read_to_end(std::string& got, std::chrono::milliseconds bound) {
        auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (!read_some(got, left)) return !timed_out_;
        }
    }

    // Reads until `got` ends with `marker`, at `rate` bytes a second in reads of at most 4 KiB;
    // false when the server ends the connection first, or `bound` passes.
    bool read_paced(std::string& got, std::size_t rate, std::string_view marker,
                    std::chrono::milliseconds bound) {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t before = got.size();
        while (!got.ends_with(marker)) {
            auto now = std::chrono::steady_clock::now();
            if (now - start > bound) return false;
            // Ahead of the pace: wait until it has caught up.
            auto due = start + std::chrono::microseconds((got.size() - before) * 1'000'000 / rate);
            if (due > now) std::this_thread::sleep_for(due - now);
            if (!read_some(got, 15s, 4096)) return false;
        }
        return true;
    }

  private:
    bool read_some(std::string& got, std::chrono::milliseconds wait, std::size_t most = 65536) {
        timed_out_ = false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
            timed_out_ = true;
            return false;
        }
        char buf[65536];
        auto n = ::recv(fd_, buf, std::min(most, sizeof buf), 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool timed_out_ = false;
};

// One server for a suite, with the given KUV_LIMITS.
template <const char* Limits>
class LimitedServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new LiveServer({}, {}, std::nullopt, {std::string("KUV_LIMITS=") + Limits});
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static LiveServer& server() { return *server_; }
    static Caller who(const std::string& name) {
        static int n = 0;
        return server().make_caller(name + "-" + std::to_string(++n));
    }
    static std::string authority() { return "127.0.0.1:" + std::to_string(server().port()); }
    // `count` top-level blocks of `bytes` random bytes each in `note`, written straight to the
    // database.
    static void insert_blocks(const std::string& note, int count, int bytes) {
        auto made = server().db().run(
            storage::execute,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?), "
            "ids(i, h) AS (SELECT i, lower(hex(randomblob(16))) FROM n) "
            "INSERT INTO blocks (id, note_id, parent_block_id, position, block_type, content, "
            "created_at, updated_at) SELECT substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-4' || "
            "substr(h, 14, 3) || '-8' || substr(h, 18, 3) || '-' || substr(h, 21, 12), ?, NULL, "
            "i, 'text', randomblob(?), '2026-01-01T00:00:00+00:00', "
            "'2026-01-01T00:00:00+00:00' FROM ids",
            count, note, bytes);
        ASSERT_TRUE(made) << made.error().display();
    }
    static std::string ask_blocks(const std::string& note, const Caller& caller) {
        return ask_for("/notes/" + note + "/blocks", caller);
    }
    static std::string ask_for(const std::string& path, const Caller& caller) {
        return "GET " + path + " HTTP/1.1\r\nHost: " + authority() + "\r\nAuthorization: Bearer " +
               caller.token + "\r\n\r\n";
    }
    // A reader that asks, takes the head of its 200 and then nothing: the rest of the answer
    // waits for it. What it took is left in `got`, when given.
    static void open_slow_reader(std::unique_ptr<Peer>& slow, const std::string& ask,
                                 std::string* got = nullptr) {
        slow = std::make_unique<Peer>(server().port(), 4096);
        ASSERT_TRUE(slow->send(ask));
        std::string head;
        if (!got) got = &head;
        ASSERT_TRUE(slow->read_until(*got, "\r\n\r\n"));
        ASSERT_EQ(status_of(*got), 200) << got->substr(0, 200);
    }
    // The status of `path`, asked every 250 ms until it is 200 or 10 s have passed. Only the
    // head of each answer is read: the lists asked here are tens of MB, and the connection closed
    // on the rest gives their hold back as a reader gone does.
    static int status_within_10s(const std::string& path, const Caller& caller) {
        int status = 0;
        for (int i = 0; i < 40 && status != 200; ++i) {
            if (i > 0) std::this_thread::sleep_for(250ms);
            Peer peer(server().port());
            std::string got;
            status = peer.send(ask_for(path, caller)) && peer.read_until(got, "\r\n\r\n")
                         ? status_of(got)
                         : 0;
        }
        return status;
    }

    static LiveServer* server_;
};
template <const char* Limits>
LiveServer* LimitedServer<Limits>::server_ = nullptr;

// The stall time is 2 s, a third of what the export below takes at 1 MB/s, and long beside the
// pauses of a client that keeps to a rate in bursts. A body must average 4,096 bytes a second once
// 3 s have passed.
constexpr char kReaderLimits[] = "stall_ms=2000,body_grace_ms=3000,body_rate=4096";
using ReaderLimits = LimitedServer<kReaderLimits>;

// Answers held for readers may take 10 MB, one identity all of it. Readers that take nothing
// until the test reads on are kept however slow the machine: no answer pace, and a stall time of
// two minutes, far longer than a list that does not fit waits for room.
constexpr char kBudgetLimits[] =
    "answer_memory=10000000,answer_share=10000000,stall_ms=120000,answer_rate=0";
using AnswerBudget = LimitedServer<kBudgetLimits>;

TEST_F(ReaderLimits,
       AnExportWithAPieceLongerThanTheStallTimeReachesASteadyReaderOverBothProtocols) {
    Caller alice = who("exporter");
    std::string board = create_board(server(), alice, "Long");
    // Control bytes are written as "\u0001": one note of about 6 MB of JSON, more than the
    // system buffers between the two ends hold, taken at 1 MB/s.
    std::string key = "export-" + alice.identity_id;
    insert_note(server(), board, 0, storage::NoteType::Text, key);
    write_blob(server(), key, std::string(1'000'000, '\x01'));

    for (const char* protocol : {"--http1.1", "--http2-prior-knowledge"}) {
        SCOPED_TRACE(protocol);
        int rc = 0;
        std::string out = run_capture(std::string("curl -s -S --limit-rate 1000K --max-time 60 ") +
                                          protocol + " -H 'Authorization: Bearer " + alice.token +
                                          "' " + server().base_url() + "/export",
                                      &rc);
        ASSERT_EQ(rc, 0) << "curl ended with " << rc << " after " << out.size() << " bytes";
        auto doc = nlohmann::json::parse(out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << out.size() << " bytes, not a whole document";
        EXPECT_EQ(doc.at("boards").at(0).at("notes").at(0).at("content").get<std::string>(),
                  std::string(1'000'000, '\x01'));
    }
}

// The head of a raw answer in lower case, for looking up fields.
std::string lower_head(const std::string& raw) {
    std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return head;
}

// The JSON error body of an answer refused for the budget.
void expect_busy_body(const std::string& body) {
    auto doc = nlohmann::json::parse(body, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << body;
    EXPECT_EQ(doc.value("code", ""), "internal") << body;
    EXPECT_EQ(doc.value("protocol_version", ""), "1.0") << body;
    EXPECT_TRUE(doc.value("message", "").starts_with("unavailable")) << body;
}

// The answer of a list refused for the budget: 503, "Retry-After: 5" and the JSON error body.
void expect_budget_refusal(Peer& peer, const std::string& ask) {
    ASSERT_TRUE(peer.send(ask));
    std::string got;
    ASSERT_TRUE(peer.read_until(got, "\r\n\r\n"));
    ASSERT_EQ(status_of(got), 503) << got.substr(0, 300);
    std::string head = lower_head(got);
    EXPECT_NE(head.find("\r\nretry-after: 5\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\ncontent-type: application/json"), std::string::npos) << head;
    auto length_at = head.find("\r\ncontent-length: ");
    ASSERT_NE(length_at, std::string::npos) << head;
    std::size_t length = std::stoul(head.substr(length_at + 18));
    std::string body = got.substr(got.find("\r\n\r\n") + 4);
    while (body.size() < length && peer.read_until(body, "}")) {
    }
    expect_busy_body(body);
}

TEST_F(AnswerBudget, ListsAskedAtOnceByReadersThatKeepUpAreAllAnswered) {
    Caller alice = who("fast-readers");
    // 3,200 blocks of 40 bytes: rows just over what is held without counting, about 1 MB of
    // JSON.
    std::string note = insert_note(server(), create_board(server(), alice, "Many"));
    insert_blocks(note, 3200, 40);
    for (const char* protocol : {"--http1.1", "--http2-prior-knowledge"}) {
        SCOPED_TRACE(protocol);
        std::vector<std::string> codes(8);
        std::vector<std::thread> readers;
        for (auto& code : codes) {
            readers.emplace_back([&, protocol] {
                code = run_capture(std::string("curl -s -o /dev/null -w '%{http_code}' ") +
                                   protocol + " -H 'Authorization: Bearer " + alice.token + "' " +
                                   server().base_url() + "/notes/" + note + "/blocks");
            });
        }
        for (auto& t : readers) t.join();
        for (const auto& code : codes) EXPECT_EQ(code, "200");
    }
}

// Answers held for readers may take 16 MB, one identity at most 2.5 MB of it; readers that take
// nothing until the test reads on are kept, as in kBudgetLimits.
constexpr char kShareLimits[] =
    "answer_memory=16000000,answer_share=2500000,stall_ms=120000,answer_rate=0";
using AnswerShare = LimitedServer<kShareLimits>;
// The same server for the block lists and the MCP replies: suites of their own, so that their
// long cases run beside each other.
using BlockListShare = LimitedServer<kShareLimits>;
using ToolReplyShare = LimitedServer<kShareLimits>;

// `count` notes with empty content on `board`, written straight to the database. Their ids
// follow one another after a random prefix, so that the rows go to the ends of the indexes: a
// hundred thousand take a second rather than four.
void insert_notes(LiveServer& server, const std::string& board, int count) {
    auto made = server.db().run(
        storage::execute,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?), "
        "ids(i, h) AS (SELECT i, p || printf('%024x', i) FROM n, (SELECT lower(hex(randomblob(4))) "
        "AS p)) "
        "INSERT INTO notes (id, note_type, content, color, board_id, position, blob_key, size, "
        "created_at, updated_at) SELECT substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-4' || "
        "substr(h, 14, 3) || '-8' || substr(h, 18, 3) || '-' || substr(h, 21, 12), 'text', x'', "
        "'#FFFFFF', ?, i, 'key-' || h, 0, '2026-01-01T00:00:00+00:00', "
        "'2026-01-01T00:00:00+00:00' FROM ids",
        count, board);
    ASSERT_TRUE(made) << made.error().display();
}

TEST_F(AnswerShare, SlowReadersOfOneIdentityHoldOnlyItsShareOfTheExportAndTheNoteList) {
    Caller alice = who("many-notes");
    Caller bob = who("other-lists");
    // The export keeps 16 bytes a note: 115,000 notes, 1.8 MB (23 MB of JSON). A note list keeps
    // 17 bytes a note: 100,000, 1.7 MB (35 MB of JSON). Each is more than the system's buffers
    // take, and over half of a share.
    const std::string board = create_board(server(), alice, "Archive");
    insert_notes(server(), board, 100000);
    insert_notes(server(), create_board(server(), alice, "Many", 1), 15000);
    const std::string bobs = create_board(server(), bob, "His");
    insert_notes(server(), bobs, 15000);
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"the export", "/export"},
        {"a board's note list", "/notes?board_id=" + board},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ask = ask_for(c.path, alice);
        std::unique_ptr<Peer> slow;
        ASSERT_NO_FATAL_FAILURE(open_slow_reader(slow, ask));
        {
            SCOPED_TRACE("a further reader of the same identity, past its share");
            Peer second(server().port());
            expect_budget_refusal(second, ask);
        }
        // Another identity's list answers meanwhile, all of it.
        auto others = server().get("/notes?board_id=" + bobs, bob.auth());
        ASSERT_EQ(others.status, 200);
        EXPECT_EQ(others.json().size(), 15000u);

        // Once the slow reader has gone, its share is given back and the answer comes again.
        slow.reset();
        EXPECT_EQ(status_within_10s(c.path, alice), 200)
            << "still refused 10 s after its slow reader went";
    }
}

// How often `what` is in `text`: the records of a list, each naming its blob key once.
std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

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
    // The slow reader's list keeps 17 bytes a note: 100,000 notes, 1.7 MB, past what is held
    // without counting (32 MB of JSON, more than the system's buffers take). The tool's reply
    // lists 4,500 notes, 2 MB of event: past the whole-answer bound, within a share alone, but
    // not beside that list, so it is sent as its reader takes it.
    const std::string archive = create_board(server(), alice, "Archive");
    insert_notes(server(), archive, 100000);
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
        SCOPED_TRACE("four calls at once of one identity, readers that keep up");
        std::vector<HttpReply> replies(4);
        std::vector<std::thread> callers;
        for (auto& reply : replies)
            callers.emplace_back([&] { reply = mine.post(list_notes_call(board)); });
        for (auto& t : callers) t.join();
        for (const auto& r : replies) {
            EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
            EXPECT_TRUE(r.body == one) << r.body.size() << " bytes";
        }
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

// A POST of `message` to "/mcp" in `client`'s session, spoken raw over HTTP/1.1.
std::string ask_mcp(const std::string& authority, const McpClient& client,
                    const nlohmann::json& message) {
    const std::string body = message.dump();
    return "POST /mcp HTTP/1.1\r\nHost: " + authority + "\r\nAuthorization: Bearer " +
           client.caller.token +
           "\r\nAccept: application/json, text/event-stream\r\nContent-Type: "
           "application/json\r\nMcp-Session-Id: " +
           client.session + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// The body of a chunked HTTP/1.1 answer (`raw` from its head on) as far as it came; `ended`
// tells whether its last chunk, of size zero, came; `sizes`, when given, gets each chunk's size.
std::string unchunked(const std::string& raw, bool& ended,
                      std::vector<std::size_t>* sizes = nullptr) {
    ended = false;
    std::string body;
    for (std::size_t at = raw.find("\r\n\r\n") + 4; at < raw.size();) {
        std::size_t line = raw.find("\r\n", at);
        if (line == std::string::npos) break;
        std::size_t size = std::stoul(raw.substr(at, line - at), nullptr, 16);
        if (size == 0) {
            ended = true;
            break;
        }
        if (sizes) sizes->push_back(size);
        body += raw.substr(line + 2, size);
        at = line + 2 + size + 2;
    }
    return body;
}

// `count` versions of `bytes` random bytes each of `block`, a second apart, written straight to
// the database.
void insert_versions(LiveServer& server, const std::string& block, int count, int bytes) {
    auto made = server.db().run(
        storage::execute,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?), "
        "ids(i, h) AS (SELECT i, lower(hex(randomblob(16))) FROM n) "
        "INSERT INTO block_versions (id, block_id, block_type, content, metadata, created_at) "
        "SELECT substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-4' || substr(h, 14, 3) || '-8' || "
        "substr(h, 18, 3) || '-' || substr(h, 21, 12), ?, 'text', randomblob(?), "
        "CASE WHEN i % 2 = 0 THEN randomblob(40) END, "
        "printf('2026-01-01T%02d:%02d:%02d+00:00', i / 3600, i / 60 % 60, i % 60) FROM ids",
        count, block, bytes);
    ASSERT_TRUE(made) << made.error().display();
}

// `count` comments of `bytes` random bytes each by `author` on `block`, a second apart.
void insert_comments(LiveServer& server, const std::string& block, const std::string& author,
                     int count, int bytes) {
    auto made = server.db().run(
        storage::execute,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?), "
        "ids(i, h) AS (SELECT i, lower(hex(randomblob(16))) FROM n) "
        "INSERT INTO block_comments (id, block_id, author_id, content, created_at, updated_at) "
        "SELECT substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-4' || substr(h, 14, 3) || '-8' || "
        "substr(h, 18, 3) || '-' || substr(h, 21, 12), ?, ?, randomblob(?), "
        "printf('2026-01-01T%02d:%02d:%02d+00:00', i / 3600, i / 60 % 60, i % 60), "
        "'2026-01-01T00:00:00+00:00' FROM ids",
        count, block, author, bytes);
    ASSERT_TRUE(made) << made.error().display();
}

std::optional<std::string> b64_or_null(const std::optional<platform::Bytes>& bytes) {
    if (!bytes) return std::nullopt;
    return platform::base64_encode(*bytes);
}

// The bytes each list had when its rows were read whole and written as one vector of records:
// the rows as the database gives them now, written so.
std::string outline_as_read_whole(LiveServer& server, const std::string& note) {
    auto blocks = server.db().run(storage::fetch_note_blocks, *platform::Uuid::parse(note));
    EXPECT_TRUE(blocks);
    std::vector<api::BlockDto> records;
    for (const auto& b : *blocks) records.push_back(api::ops::to_block_dto(b));
    return json::write(records);
}
std::string versions_as_read_whole(LiveServer& server, const std::string& block) {
    auto versions = server.db().run(storage::fetch_block_versions, *platform::Uuid::parse(block));
    EXPECT_TRUE(versions);
    std::vector<api::VersionDto> records;
    for (const auto& v : *versions)
        records.push_back({v.id.to_string(), v.block_id.to_string(),
                           std::string(storage::block_type_word(v.block_type)),
                           platform::base64_encode(v.content), b64_or_null(v.metadata),
                           platform::format_rfc3339(v.created_at)});
    return json::write(records);
}
std::string comments_as_read_whole(LiveServer& server, const std::string& block) {
    auto comments = server.db().run(storage::fetch_block_comments, *platform::Uuid::parse(block));
    EXPECT_TRUE(comments);
    std::vector<api::BlockCommentDto> records;
    for (const auto& c : *comments)
        records.push_back({c.id.to_string(), c.block_id.to_string(), c.author_id.to_string(),
                           platform::base64_encode(c.content),
                           platform::format_rfc3339(c.created_at),
                           platform::format_rfc3339(c.updated_at)});
    return json::write(records);
}

// `count` blocks of one byte in `sources`, each with a link to the block `target`, written
// straight to the database. Their ids follow one another after a random prefix, so that the rows
// go to the ends of the indexes, as insert_notes's.
void insert_links(LiveServer& server, const std::string& sources, int count,
                  const std::string& target) {
    const std::string ids =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?), "
        "ids(i, h) AS (SELECT i, p || printf('%024x', i) FROM n, (SELECT lower(hex(randomblob(4))) "
        "AS p)) ";
    const std::string uuid =
        "substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-4' || substr(h, 14, 3) || '-8' || "
        "substr(h, 18, 3) || '-' || substr(h, 21, 12)";
    auto blocks = server.db().run(
        storage::execute,
        ids +
            "INSERT INTO blocks (id, note_id, parent_block_id, position, block_type, content, "
            "created_at, updated_at) SELECT " +
            uuid +
            ", ?, NULL, i, 'text', x'00', '2026-01-01T00:00:00+00:00', "
            "'2026-01-01T00:00:00+00:00' FROM ids",
        count, sources);
    ASSERT_TRUE(blocks) << blocks.error().display();
    auto links = server.db().run(
        storage::execute,
        "WITH ids(b, h) AS (SELECT id, p || printf('%024x', blocks.rowid) FROM blocks, (SELECT "
        "lower(hex(randomblob(4))) AS p) WHERE note_id = ?) INSERT INTO block_links (id, "
        "source_block_id, target_kind, "
        "target_id, link_kind, created_at) SELECT " +
            uuid + ", b, 'block', ?, 'block_ref', '2026-01-01T00:00:00+00:00' FROM ids",
        sources, target);
    ASSERT_TRUE(links) << links.error().display();
}

std::string backlinks_as_read_whole(LiveServer& server, const std::string& block) {
    auto links = server.db().run(storage::fetch_block_backlinks, *platform::Uuid::parse(block));
    EXPECT_TRUE(links);
    std::vector<api::BacklinkDto> records;
    for (const auto& l : *links)
        records.push_back({l.source_block_id.to_string(), l.source_note_id.to_string(),
                           std::string(storage::link_kind_word(l.link_kind))});
    return json::write(records);
}

// The id of the first block of `note`'s outline.
std::string first_block(LiveServer& server, const std::string& note) {
    auto blocks = server.db().run(storage::fetch_note_blocks, *platform::Uuid::parse(note));
    EXPECT_TRUE(blocks && !blocks->empty());
    return blocks && !blocks->empty() ? blocks->front().id.to_string() : std::string();
}

TEST_F(BlockListShare, BlockListsLargerThanAShareAnswer200WithTheBytesOfTheWholeList) {
    Caller alice = who("large-lists");
    // Each list's rows are more than a share (2.5 MB) with nothing else held: many small blocks,
    // a few blocks larger than a piece of text and than what is made ahead of a reader, the 200
    // newest of 210 versions, comments, and backlinks (40 bytes of row each).
    std::string many = insert_note(server(), create_board(server(), alice, "Many"));
    insert_blocks(many, 2000, 4000);
    std::string large = insert_note(server(), create_board(server(), alice, "Large", 1));
    insert_blocks(large, 4, 1'500'000);
    std::string block = first_block(server(), many);
    insert_versions(server(), block, 210, 20000);
    insert_comments(server(), block, alice.identity_id, 300, 10000);
    // 70,000 links to that block, each from a block of its own.
    std::string sources = insert_note(server(), create_board(server(), alice, "Sources", 2));
    insert_links(server(), sources, 70000, block);
    struct Case {
        const char* what;
        std::string path;
        std::string whole;
        std::size_t records;
        const char* marker = R"("created_at":)";  // once in each record
    } cases[] = {
        {"2,000 blocks of 4,000 bytes", "/notes/" + many + "/blocks",
         outline_as_read_whole(server(), many), 2000},
        {"4 blocks of 1.5 MB", "/notes/" + large + "/blocks",
         outline_as_read_whole(server(), large), 4},
        {"200 versions of 20,000 bytes", "/blocks/" + block + "/versions",
         versions_as_read_whole(server(), block), 200},
        {"300 comments of 10,000 bytes", "/blocks/" + block + "/comments",
         comments_as_read_whole(server(), block), 300},
        {"70,000 backlinks of a block", "/blocks/" + block + "/backlinks",
         backlinks_as_read_whole(server(), block), 70000, R"("link_kind":)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = server().get(c.path, alice.auth());
        ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
        EXPECT_GT(r.body.size(), 2'500'000u);
        EXPECT_TRUE(r.body == c.whole) << r.body.size() << " bytes, " << c.whole.size() << " whole";
        EXPECT_EQ(occurrences(r.body, c.marker), c.records);
    }
}

// The caller's note titles as the list made whole would write them, read straight from the
// database, newest change first.
std::string titles_as_read_whole(LiveServer& server, const Caller& caller) {
    auto rows = server.db().run(
        storage::fetch_all,
        "SELECT n.id || ' ' || n.board_id || ' ' || n.updated_at || ' ' || IFNULL(hex(n.title), "
        "'-') FROM notes n JOIN boards b ON b.id = n.board_id WHERE b.identity_id = ? "
        "ORDER BY n.updated_at DESC",
        storage::first_text, caller.identity_id);
    EXPECT_TRUE(rows);
    std::vector<api::TitleRow> records;
    for (const std::string& row : *rows) {
        std::istringstream in(row);
        api::TitleRow t;
        std::string hex;
        in >> t.id >> t.board_id >> t.updated_at >> hex;
        if (hex != "-") t.title_b64 = platform::base64_encode(*platform::hex_decode(hex));
        records.push_back(std::move(t));
    }
    return json::write(records);
}

TEST_F(BlockListShare, NoteTitlesLargerThanAShareAnswer200WithTheBytesOfTheWholeList) {
    Caller alice = who("many-titles");
    // 12,000 notes over two boards, each with a title of 200 bytes and a time of its own: 5 MB of
    // JSON, twice a share.
    insert_notes(server(), create_board(server(), alice, "Titled"), 8000);
    insert_notes(server(), create_board(server(), alice, "Also titled", 1), 4000);
    ASSERT_TRUE(server().db().run(
        storage::execute,
        "UPDATE notes SET title = randomblob(200), updated_at = "
        "printf('2026-01-01T00:%02d:%02d.%06d+00:00', rowid / 3600 % 60, rowid / 60 % 60, rowid) "
        "WHERE board_id IN (SELECT id FROM boards WHERE identity_id = ?)",
        alice.identity_id));
    const std::string whole = titles_as_read_whole(server(), alice);
    auto r = server().get("/notes/titles", alice.auth());
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    EXPECT_GT(r.body.size(), 2'500'000u);
    EXPECT_TRUE(r.body == whole) << r.body.size() << " bytes, " << whole.size() << " whole";
    EXPECT_EQ(occurrences(r.body, R"("updated_at":)"), 12000u);
}

TEST_F(BlockListShare, SlowReadersOfABlockListHoldAPageAndTheTextAheadOfThemNotTheList) {
    Caller alice = who("slow-outliner");
    Caller bob = who("other-outliner");
    // 2,000 blocks of 4,000 bytes, 8.6 MB of rows and 11 MB of JSON: four readers that take
    // nothing would hold four times a share if they kept the rows or the text they wait for.
    std::string note = insert_note(server(), create_board(server(), alice, "Outline"));
    insert_blocks(note, 2000, 4000);
    const std::string whole = outline_as_read_whole(server(), note);
    std::vector<std::unique_ptr<Peer>> slow(4);
    for (auto& peer : slow)
        ASSERT_NO_FATAL_FAILURE(open_slow_reader(peer, ask_blocks(note, alice)));
    // Beside them, the same identity's list answers whole, over either protocol.
    auto again = server().get("/notes/" + note + "/blocks", alice.auth());
    ASSERT_EQ(again.status, 200) << again.body.substr(0, 300);
    EXPECT_TRUE(again.body == whole);
    int rc = 0;
    std::string out =
        run_capture("curl -s -S --http2-prior-knowledge -H 'Authorization: Bearer " + alice.token +
                        "' " + server().base_url() + "/notes/" + note + "/blocks",
                    &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(out == whole) << out.size() << " bytes";

    // A block larger than what is held without counting is held while its reader waits, in its
    // identity's share: one slow reader of two such blocks leaves too little of the share for a
    // second reader of the same identity, who is told to retry, while another identity's list
    // answers.
    std::string large = insert_note(server(), create_board(server(), alice, "Large", 1));
    insert_blocks(large, 2, 1'500'000);
    std::string bobs = insert_note(server(), create_board(server(), bob, "His"));
    insert_blocks(bobs, 2, 1'500'000);
    slow.clear();
    std::unique_ptr<Peer> holder;
    ASSERT_NO_FATAL_FAILURE(open_slow_reader(holder, ask_blocks(large, alice)));
    {
        SCOPED_TRACE("a second reader of the same identity");
        Peer second(server().port());
        expect_budget_refusal(second, ask_blocks(large, alice));
    }
    auto others = server().get("/notes/" + bobs + "/blocks", bob.auth());
    ASSERT_EQ(others.status, 200);
    EXPECT_TRUE(others.body == outline_as_read_whole(server(), bobs));
    holder.reset();
    EXPECT_EQ(status_within_10s("/notes/" + large + "/blocks", alice), 200)
        << "still refused 10 s after its slow reader went";
}

TEST_F(AnswerShare, AnExportLeavesOutANoteDeletedAfterItsRowWasReadBeforeItsContent) {
    Caller alice = who("torn-export");
    // 256 notes of 40,000 bytes, the first page of rows the export reads when it starts: 10 MB
    // of JSON, more than what is made ahead and what the system's buffers hold (a few MB), so the
    // notes near the end of the page are written well after the slow reader has its head.
    const std::string board = create_board(server(), alice, "Page");
    insert_notes(server(), board, 256);
    auto rows = server().db().run(
        storage::fetch_all,
        "SELECT id || ' ' || blob_key FROM notes WHERE board_id = ? ORDER BY position",
        storage::first_text, board);
    ASSERT_TRUE(rows && rows->size() == 256u);
    std::vector<std::string> ids, contents;
    for (const std::string& row : *rows) {
        ids.push_back(row.substr(0, row.find(' ')));
        contents.push_back(std::string(40000, static_cast<char>('a' + ids.size() % 26)));
        write_blob(server(), row.substr(row.find(' ') + 1), contents.back());
    }
    std::unique_ptr<Peer> slow;
    std::string got;
    ASSERT_NO_FATAL_FAILURE(open_slow_reader(slow, ask_for("/export", alice), &got));
    // Deleted now, its row first and its blob after, as the export is paused well before it.
    auto deleted = server().request("DELETE", "/notes/" + ids[250], {}, alice.auth());
    ASSERT_EQ(deleted.status, 204) << deleted.body;

    slow->widen_receive_buffer();
    ASSERT_TRUE(slow->read_until(got, "\r\n0\r\n\r\n"));
    bool ended = false;
    auto doc = nlohmann::json::parse(unchunked(got, ended), nullptr, false);
    ASSERT_TRUE(ended);
    ASSERT_FALSE(doc.is_discarded());
    const auto& notes = doc.at("boards").at(0).at("notes");
    EXPECT_EQ(notes.size(), 255u);
    for (const auto& n : notes) {
        const std::string id = n.at("id");
        auto at = std::find(ids.begin(), ids.end(), id) - ids.begin();
        ASSERT_LT(at, 256) << id;
        EXPECT_NE(at, 250) << "the deleted note is in the export";
        EXPECT_TRUE(n.at("content") == contents[at]) << "note " << at << " with other content";
    }
}

// A stall time far shorter than the system takes to wake a writer behind a slow reader (its send
// buffer grows to megabytes, a third of which must be free first); answers must be taken at
// 400 kB/s on average once half a second has passed.
constexpr char kPaceLimits[] = "stall_ms=250,answer_grace_ms=500,answer_rate=400000";
using AnswerPace = LimitedServer<kPaceLimits>;

// One note of 3 MB of JSON (control bytes are written as "\u0001") in an export of `alice`'s;
// gives the note's content.
std::string one_long_note(LiveServer& server, const Caller& alice) {
    std::string board = create_board(server, alice, "Long");
    std::string key = "paced-" + alice.identity_id;
    insert_note(server, board, 0, storage::NoteType::Text, key);
    std::string content(500'000, '\x01');
    write_blob(server, key, content);
    return content;
}

TEST_F(AnswerPace, AReaderThatKeepsThePaceGetsTheWholeExportOverBothProtocols) {
    Caller alice = who("steady");
    const std::string content = one_long_note(server(), alice);
    // 700 kB/s, above the pace: the 3 MB take about 4.3 s.
    constexpr std::size_t kRate = 700'000;
    {
        SCOPED_TRACE("HTTP/1.1, through a 4 KiB receive buffer");
        Peer peer(server().port(), 4096);
        ASSERT_TRUE(peer.send(ask_for("/export", alice)));
        std::string got;
        EXPECT_TRUE(peer.read_paced(got, kRate, "\r\n0\r\n\r\n", 20s))
            << "ended after " << got.size() << " bytes";
        bool ended = false;
        auto doc = nlohmann::json::parse(unchunked(got, ended), nullptr, false);
        ASSERT_TRUE(ended) << got.size() << " bytes, without the last chunk";
        ASSERT_FALSE(doc.is_discarded()) << got.size() << " bytes, not a whole document";
        EXPECT_TRUE(doc.at("boards").at(0).at("notes").at(0).at("content").get<std::string>() ==
                    content);
    }
    {
        SCOPED_TRACE("HTTP/2, through a 4 KiB receive buffer, with windows for all of it");
        http::test::H2Client client({boost::asio::ip::address_v4::loopback(), server().port()},
                                    1 << 30, true, 4096);
        auto id = client.request("GET", "/export", {{"authorization", "Bearer " + alice.token}});
        const auto start = std::chrono::steady_clock::now();
        while (!client.reply(id).closed && !client.connection_ended() &&
               std::chrono::steady_clock::now() < start + 20s) {
            client.pump_until([] { return false; }, 1ms);
            // Ahead of the pace: wait until it has caught up.
            std::this_thread::sleep_until(
                start +
                std::chrono::microseconds(client.reply(id).body.size() * 1'000'000 / 1'200'000));
        }
        const auto& reply = client.reply(id);
        ASSERT_TRUE(reply.closed && reply.reset == 0)
            << "ended after " << reply.body.size() << " bytes";
        auto doc = nlohmann::json::parse(reply.body, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << reply.body.size() << " bytes, not a whole document";
        EXPECT_TRUE(doc.at("boards").at(0).at("notes").at(0).at("content").get<std::string>() ==
                    content);
    }
    EXPECT_EQ(server().log().find("limit="), std::string::npos) << server().log();
}

TEST_F(AnswerPace, AReaderBelowThePaceOrPausingIsCutAndTheLogSaysWhich) {
    Caller alice = who("slow");
    one_long_note(server(), alice);
    struct Case {
        const char* what;
        std::chrono::milliseconds pause;  // after the head
        std::size_t rate;
        const char* logged;
    } cases[] = {
        {"100 kB/s, a quarter of the pace, never pausing (the 3 MB would take 30 s)", 0ms, 100'000,
         "answer cut: the peer took it below its pace limit=answer_rate"},
        // The system may still move a few bytes into the peer's full buffer meanwhile: then the
        // pace cuts it rather than the stall time.
        {"a pause of four stall times", 1000ms, 10'000'000, "answer cut: the peer took"},
    };
    std::size_t cut = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Through a 4 KiB receive buffer: the cut drops what the system still held for it.
        Peer peer(server().port(), 4096);
        ASSERT_TRUE(peer.send(ask_for("/export", alice)));
        std::string got;
        ASSERT_TRUE(peer.read_until(got, "\r\n\r\n"));
        std::this_thread::sleep_for(c.pause);
        EXPECT_FALSE(peer.read_paced(got, c.rate, "\r\n0\r\n\r\n", 10s)) << "taken whole";
        EXPECT_LT(got.size(), 1'000'000u);
        const std::string log = server().log();
        // One line for each reader cut so far.
        ++cut;
        EXPECT_EQ(occurrences(log, std::string("WARN  kuv_server: connection ended, ") + c.logged),
                  cut)
            << log;
        EXPECT_EQ(occurrences(log, " protocol=HTTP/1.1 peer=127.0.0.1:"), cut) << log;
    }
}

TEST_F(AnswerShare, AListWhoseReaderLosesTheBoardMidAnswerEndsShort) {
    Caller owner = who("board-owner");
    Caller member = who("board-member");
    // Each list is more than twice what the system's buffers on both sides (up to about 4 MB
    // each) and the text made ahead may take before the reader reads on: 72,000 notes, 23 MB of
    // JSON; 4,000 blocks of 4,000 bytes, 22 MB.
    struct Case {
        const char* what;
        std::size_t records;
        const char* marker;  // once in each record
        // Fills the board with the list's records; the list's path.
        std::function<std::string(const std::string& board, std::size_t records)> fill;
    } cases[] = {
        {"a board's note list", 72000, R"("blob_key":)",
         [](const std::string& board, std::size_t records) {
             insert_notes(server(), board, static_cast<int>(records));
             return "/notes?board_id=" + board;
         }},
        {"a note's outline", 4000, R"("content":)",
         [](const std::string& board, std::size_t records) {
             const std::string note = insert_note(server(), board);
             insert_blocks(note, static_cast<int>(records), 4000);
             return "/notes/" + note + "/blocks";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string board = create_board(server(), owner, "Shared");
        const std::string path = c.fill(board, c.records);
        share_board(server(), board, owner, member);

        // Asked with "Connection: close", so that a list sent whole ends the connection too.
        std::string ask = ask_for(path, member);
        ask.insert(ask.size() - 2, "Connection: close\r\n");
        std::unique_ptr<Peer> slow;
        std::string got;
        ASSERT_NO_FATAL_FAILURE(open_slow_reader(slow, ask, &got));
        ASSERT_NE(lower_head(got).find("\r\ntransfer-encoding: chunked\r\n"), std::string::npos)
            << lower_head(got);
        auto revoked = server().request(
            "DELETE", "/boards/" + board + "/shares/" + member.identity_id, {}, owner.auth());
        ASSERT_EQ(revoked.status, 200) << revoked.body;

        // The member reads on: the server ends the answer where the next page found the board
        // gone.
        slow->widen_receive_buffer();
        ASSERT_TRUE(slow->read_to_end(got, 30s))
            << "still open after 30 s, " << got.size() << " bytes";
        bool ended = false;
        const std::string body = unchunked(got, ended);
        EXPECT_FALSE(ended) << "the answer ended as complete";
        ASSERT_TRUE(body.starts_with("[{")) << body.substr(0, 200);
        EXPECT_FALSE(body.ends_with("]"))
            << body.substr(body.size() - std::min<std::size_t>(200, body.size()));
        EXPECT_LE(occurrences(body, c.marker), c.records / 2) << body.size() << " bytes";
    }
}

TEST_F(BlockListShare, AnOutlineLeavesOutABlockDeletedWhileItsReaderWaits) {
    Caller alice = who("outline-deleter");
    // 4,000 blocks of 4,000 bytes, 22 MB of JSON: the block deleted, near the end, is read well
    // after the slow reader has its head.
    std::string note = insert_note(server(), create_board(server(), alice, "Outline"));
    insert_blocks(note, 4000, 4000);
    auto blocks = server().db().run(storage::fetch_note_blocks, *platform::Uuid::parse(note));
    ASSERT_TRUE(blocks && blocks->size() == 4000u);
    std::unique_ptr<Peer> slow;
    std::string got;
    ASSERT_NO_FATAL_FAILURE(open_slow_reader(slow, ask_blocks(note, alice), &got));
    auto deleted =
        server().request("DELETE", "/blocks/" + (*blocks)[3900].id.to_string(), {}, alice.auth());
    ASSERT_EQ(deleted.status, 204) << deleted.body;

    // What it reads is the outline as it is now, byte for byte.
    slow->widen_receive_buffer();
    ASSERT_TRUE(slow->read_until(got, "\r\n0\r\n\r\n"));
    bool ended = false;
    const std::string body = unchunked(got, ended);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(body == outline_as_read_whole(server(), note)) << body.size() << " bytes";
    EXPECT_EQ(occurrences(body, R"("content":)"), 3999u);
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
    // The same list again does not fit beside it; refused without the wait a REST list makes
    // (3 s), which would hold a pool thread.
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

// An answer's text up to the export's time, the only member that differs between two exports
// of the same rows: all of any other answer.
std::string up_to_export_time(const std::string& body) {
    return body.substr(0, body.rfind(",\"exported_at\":"));
}

TEST_F(AnswerShare, WhatTheExportMakesAheadOfItsSlowReaderStaysBoundedHoweverLongOneNote) {
    Caller alice = who("one-long-note");
    // Its first note is 2 MB of random bytes, about 5 MB of JSON once ill-formed parts are
    // replaced and control bytes escaped; 20,000 notes after it, so that the export is streamed
    // from its first piece.
    const std::string board = create_board(server(), alice, "Long first");
    std::string key = "long-" + alice.identity_id;
    insert_note(server(), board, 0, storage::NoteType::Text, key);
    std::mt19937 random(7);
    std::string content(2'000'000, '\0');
    for (char& ch : content) ch = static_cast<char>(random());
    write_blob(server(), key, content);
    insert_notes(server(), board, 20000);

    // Over HTTP/1.1 the text made before the first send is the first chunk: no more than the
    // text made ahead and the piece that reached it, whatever that piece's note.
    Peer slow(server().port(), 4096);
    ASSERT_TRUE(slow.send(ask_for("/export", alice)));
    std::string got;
    ASSERT_TRUE(slow.read_until(got, "\r\n\r\n"));
    ASSERT_EQ(status_of(got), 200) << got.substr(0, 200);
    const std::size_t body_at = got.find("\r\n\r\n") + 4;
    ASSERT_TRUE(slow.read_until(got, "\r\n{\"boards\":[")) << "no first chunk";
    const std::size_t first = std::stoul(got.substr(body_at), nullptr, 16);
    constexpr auto& limits = platform::kDefaultLimits;
    EXPECT_LE(first, limits.answer_ahead + 2 * limits.answer_piece);

    // Cut so, it is the same document, its long note whole.
    slow.widen_receive_buffer();
    ASSERT_TRUE(slow.read_until(got, "\r\n0\r\n\r\n"));
    bool ended = false;
    const std::string body = unchunked(got, ended);
    ASSERT_TRUE(ended);
    auto doc = nlohmann::json::parse(body, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << body.size() << " bytes, not a whole document";
    const auto& notes = doc.at("boards").at(0).at("notes");
    ASSERT_EQ(notes.size(), 20001u);
    EXPECT_TRUE(notes.at(0).at("content").get<std::string>() == platform::utf8_lossy(content));
    auto fresh = server().get("/export", alice.auth());
    ASSERT_EQ(fresh.status, 200);
    EXPECT_TRUE(up_to_export_time(body) == up_to_export_time(fresh.body));
}

// One identity may hold 1.1 MB of answers waiting for their readers: less than one large block.
constexpr char kSmallShareLimits[] = "answer_memory=16000000,answer_share=1100000";
using SmallShare = LimitedServer<kSmallShareLimits>;

TEST_F(SmallShare, AListWhosePageCouldNeverFitAShareIsRefusedSayingWhatToChange) {
    Caller alice = who("larger-than-a-share");
    // One block of 1.5 MB: its page alone is more than a share, however long the caller waits.
    std::string note = insert_note(server(), create_board(server(), alice, "One large"));
    insert_blocks(note, 1, 1'500'000);
    auto r = server().get("/notes/" + note + "/blocks", alice.auth());
    EXPECT_EQ(r.status, 500) << r.body.substr(0, 300);
    EXPECT_EQ(r.header("retry-after"), "");
    auto doc = nlohmann::json::parse(r.body, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << r.body.substr(0, 300);
    EXPECT_NE(doc.value("message", "").find("answer_share must be raised"), std::string::npos)
        << r.body;
    // A list of smaller blocks, more than a share in all, answers.
    std::string smaller = insert_note(server(), create_board(server(), alice, "Smaller", 1));
    insert_blocks(smaller, 8, 300'000);
    auto whole = server().get("/notes/" + smaller + "/blocks", alice.auth());
    ASSERT_EQ(whole.status, 200) << whole.body.substr(0, 300);
    EXPECT_TRUE(whole.body == outline_as_read_whole(server(), smaller));
}

// Answers held for readers may take 4.8 MB, one identity at most 1.2 MB of it: less than what a
// note list of 12,000 notes would keep as whole rows (1.4 MB), more than what eight readers of
// its ids keep (17 bytes a note). Small enough to stay quick under the sanitizers.
constexpr char kKeepUpLimits[] = "answer_memory=4800000,answer_share=1200000";
using KeepUp = LimitedServer<kKeepUpLimits>;

TEST_F(KeepUp, EightReadersThatKeepUpOfTheExportAndTheNoteListAllAnswer200) {
    Caller alice = who("fast-lists");
    const std::string board = create_board(server(), alice, "Many");
    insert_notes(server(), board, 12000);
    const std::string list = "/notes?board_id=" + board;
    const auto whole_list = server().get(list, alice.auth());
    ASSERT_EQ(whole_list.status, 200);
    ASSERT_EQ(whole_list.json().size(), 12000u);
    const auto whole_export = server().get("/export", alice.auth());
    ASSERT_EQ(whole_export.status, 200);
    struct Case {
        const char* what;
        std::string path;
        const std::string& body;
    } cases[] = {
        {"the note list", list, whole_list.body},
        {"the export", "/export", whole_export.body},
    };
    for (const auto& c : cases) {
        for (const char* protocol : {"--http1.1", "--http2-prior-knowledge"}) {
            SCOPED_TRACE(std::string(c.what) + " " + protocol);
            std::vector<std::string> codes(8), bodies(8);
            std::vector<std::thread> readers;
            for (std::size_t i = 0; i < codes.size(); ++i) {
                readers.emplace_back([&, i, protocol] {
                    const std::string out =
                        "/tmp/kuv-keep-up-" + alice.identity_id + "-" + std::to_string(i);
                    codes[i] =
                        run_capture(std::string("curl -s -o ") + out + " -w '%{http_code}' " +
                                    protocol + " -H 'Authorization: Bearer " + alice.token + "' '" +
                                    server().base_url() + c.path + "'");
                    std::ifstream in(out, std::ios::binary);
                    bodies[i].assign(std::istreambuf_iterator<char>(in), {});
                    std::remove(out.c_str());
                });
            }
            for (auto& t : readers) t.join();
            for (std::size_t i = 0; i < codes.size(); ++i) {
                EXPECT_EQ(codes[i], "200");
                // The same bytes as the answer asked alone; the export's up to the time it was
                // read, which follows its boards (compared as text: parsing megabytes at every
                // reader costs the sanitized runs minutes).
                EXPECT_TRUE(up_to_export_time(bodies[i]) == up_to_export_time(c.body)) << i;
            }
        }
    }
}

// A WebSocket frame from the client (masked with a zero key) of a text message, `fin` when it is
// the message's last.
std::string client_frame(std::string_view payload, bool fin) {
    std::string f(1, static_cast<char>((fin ? 0x80 : 0x00) | 0x1));
    if (payload.size() < 126) {
        f += static_cast<char>(0x80 | payload.size());
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            f += static_cast<char>((payload.size() >> shift) & 0xFF);
    }
    f += std::string(4, '\0');
    f += payload;
    return f;
}

TEST_F(ReaderLimits, AWebSocketMessageTooLongOrNeverFinishedEndsItsConnection) {
    Caller alice = who("socket");
    struct Case {
        const char* what;
        std::size_t fragment;
    } cases[] = {
        {"a fragment of 100 kB, longer than a client of /ws needs", 100'000},
        {"100 bytes of a message whose last frame never comes", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Peer ws(server().port());
        ASSERT_TRUE(ws.send("GET /ws?token=" + server().device_token(alice) +
                            " HTTP/1.1\r\nHost: " + authority() +
                            "\r\nConnection: upgrade\r\nUpgrade: websocket\r\n"
                            "Sec-WebSocket-Version: 13\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
        std::string got;
        ASSERT_TRUE(ws.read_until(got, "\r\n\r\n"));
        ASSERT_EQ(status_of(got), 101) << got;
        // A short whole message is read and dropped; the connection stays.
        ASSERT_TRUE(ws.send(client_frame("hello", true)));
        ws.send(client_frame(std::string(c.fragment, 'a'), false));
        EXPECT_TRUE(ws.read_to_end(got, 10s)) << "still open after 10 s";
    }
}

TEST_F(ReaderLimits, ARequestBodyThatStallsOrFallsBelowThePaceIsAnswered408) {
    Caller alice = who("slow-body");
    const std::string head = "POST /notes HTTP/1.1\r\nHost: " + authority() +
                             "\r\nAuthorization: Bearer " + alice.token +
                             "\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
    struct Case {
        const char* what;
        int bytes;  // sent a byte every 200 ms, well within the stall time
    } cases[] = {
        {"a pause longer than the stall time", 1},
        {"a body steady but below 4,096 bytes a second", 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(server().port());
        ASSERT_TRUE(peer.send(head));
        for (int i = 0; i < c.bytes && peer.send("{"); ++i) std::this_thread::sleep_for(200ms);
        std::string got;
        EXPECT_TRUE(peer.read_to_end(got, 15s));
        EXPECT_EQ(status_of(got), 408) << got.substr(0, 200);
    }
}

TEST_F(ReaderLimits, AnHttp10RequestWithTransferEncodingEndsItsConnectionAfterItsAnswer) {
    Peer peer(server().port());
    ASSERT_TRUE(
        peer.send("GET /health HTTP/1.0\r\nConnection: keep-alive\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
                  "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string got;
    EXPECT_TRUE(peer.read_to_end(got, 15s));
    EXPECT_EQ(status_of(got), 200) << got;
    EXPECT_EQ(got.find("HTTP/1.", 1), std::string::npos) << "the request after it was answered";
}

}  // namespace
}  // namespace kuv::testing
