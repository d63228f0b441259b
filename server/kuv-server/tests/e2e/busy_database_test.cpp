// A busy database is a wait or a fallback, never a 500: reads of GET "/notes/:id" tried in place
// while another process holds the file or the server's own writers commit; a request whose
// storage wait runs out (503 with "Retry-After"), on the REST and the OAuth routes; a large
// deletion beside other identities' writes; a removal that another process holds up, taken up
// again by itself; and the log lines of each request (one legacy-token WARN, one ERROR per 500).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/blocks.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/query.hpp"
#include "live_server.hpp"
#include "mcp_client.hpp"
#include "oauth_client.hpp"

using namespace kuv::testing;
namespace storage = kuv::storage;
namespace platform = kuv::platform;
using namespace std::chrono_literals;

namespace {

// Statuses seen by many threads, by kind of request.
class Tally {
  public:
    void add(const std::string& kind, int status) {
        std::lock_guard lk(mu_);
        ++seen_[kind][status];
    }
    int count(const std::string& kind, int status) const {
        std::lock_guard lk(mu_);
        auto k = seen_.find(kind);
        if (k == seen_.end()) return 0;
        auto s = k->second.find(status);
        return s == k->second.end() ? 0 : s->second;
    }
    int total(const std::string& kind) const {
        std::lock_guard lk(mu_);
        int n = 0;
        if (auto k = seen_.find(kind); k != seen_.end())
            for (const auto& [status, times] : k->second) n += times;
        return n;
    }
    std::string show() const {
        std::lock_guard lk(mu_);
        std::ostringstream out;
        for (const auto& [kind, by] : seen_)
            for (const auto& [status, times] : by)
                out << kind << " " << status << ": " << times << "\n";
        return out.str();
    }

  private:
    mutable std::mutex mu_;
    std::map<std::string, std::map<int, int>> seen_;
};

int lines_with(const std::string& log, const std::string& a, const std::string& b = {}) {
    int n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) ++n;
    return n;
}

std::string board_of(LiveServer& server, const Caller& owner) {
    storage::Board b{platform::Uuid::new_v4(), *platform::Uuid::parse(owner.identity_id), "Board",
                     0, platform::now_utc()};
    EXPECT_TRUE(server.db().run(storage::insert_board, b));
    return b.id.to_string();
}

nlohmann::json note_body(const std::string& board) {
    return {{"note_type", "text"},
            {"board_id", board},
            {"blob_key", platform::Uuid::new_v4().to_string()},
            {"size", 0}};
}

std::string create_note(LiveServer& server, const Caller& owner, const std::string& board) {
    auto r = server.send_json("POST", "/notes", note_body(board), owner.auth());
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json().at("id").get<std::string>();
}

// GET `target` `times` over HTTP/2 (curl, prior knowledge, a connection each); the statuses.
std::vector<int> h2_statuses(const LiveServer& server, const std::string& target,
                             const std::string& authorization, int times) {
    std::vector<int> statuses;
    for (int i = 0; i < times; ++i) {
        std::istringstream out(run_capture(
            "curl -s --http2-prior-knowledge -o /dev/null -w '%{http_code}' -H 'Authorization: " +
            authorization + "' " + server.base_url() + target));
        for (int s; out >> s;) statuses.push_back(s);
    }
    return statuses;
}

// Takes the file's write lock as another process would. The server's writers take it between
// their commits, and SQLite's busy wait can lose every turn to them, so this tries again for up
// to a minute.
bool hold_exclusive(storage::Connection& c) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!c.exec("BEGIN EXCLUSIVE")) {
        if (std::chrono::steady_clock::now() > until) return false;
    }
    return true;
}

// A request of a case table, sent while the test holds the database.
struct HeldCase {
    const char* what;
    std::function<HttpReply()> send;
};

// Sends every case at once while the test holds the file, and keeps it until every answer is in,
// so that each comes from the server's own bound; empty when the file could not be taken.
std::vector<HttpReply> answers_while_held(LiveServer& server, std::span<const HeldCase> cases) {
    auto lock = server.db().acquire();
    if (!lock || !hold_exclusive(**lock)) return {};
    std::vector<HttpReply> answers(cases.size());
    std::vector<std::thread> sent;
    for (std::size_t i = 0; i < cases.size(); ++i)
        sent.emplace_back([&, i] { answers[i] = cases[i].send(); });
    for (auto& t : sent) t.join();
    if (!(*lock)->exec("ROLLBACK")) return {};
    return answers;
}

}  // namespace

// The race of reads in place against writers: in each trial the test holds the file locked (as
// another process may) while readers on new connections, over HTTP/1.1 and HTTP/2, and writers
// wait on it, and writers of the server's own commit all along. Right after a start every I/O
// thread opens its read connection in the middle of it, and the readers that fall back to the
// pool borrow connections it opens then, which read the schema while the writers commit. No read
// is answered other than 200 nor a write 500, and each read logs its legacy-token WARN once.
TEST(BusyDatabase, ReadsInPlaceFallBackWheneverTheDatabaseIsBusy) {
    constexpr int kStarts = 2, kTrials = 3, kReaders = 6, kH2Reads = 4;
    for (int start = 0; start < kStarts; ++start) {
        LiveServer server({"--legacy-device-tokens"});
        Caller owner = server.make_caller("owner");
        Caller writer = server.make_caller("writer");
        const std::string note = create_note(server, owner, board_of(server, owner));
        const std::string writer_board = board_of(server, writer);
        const std::string device = "Bearer " + server.device_token(owner);
        Tally tally;

        // The writers rest while the test takes the file, which their commits back to back could
        // keep from it for longer than it tries on a slow disk (SQLite's busy wait is no queue),
        // and wait on it again once it is held. Asked to stop and joined as they go out of scope,
        // so that a trial that fails ends the test rather than the program.
        std::atomic<bool> resting{false};
        std::vector<std::jthread> steady;
        for (int w = 0; w < 2; ++w)
            steady.emplace_back([&](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    if (resting) {
                        std::this_thread::sleep_for(1ms);
                        continue;
                    }
                    tally.add(
                        "write",
                        server.send_json("POST", "/notes", note_body(writer_board), writer.auth())
                            .status);
                }
            });
        for (int trial = 0; trial < kTrials; ++trial) {
            resting = true;
            auto lock = server.db().acquire();
            ASSERT_TRUE(lock);
            ASSERT_TRUE(hold_exclusive(**lock));
            resting = false;
            std::vector<std::jthread> waiting;
            for (int r = 0; r < kReaders; ++r)
                waiting.emplace_back([&] {
                    tally.add("read",
                              server.get("/notes/" + note, {{"Authorization", device}}).status);
                });
            waiting.emplace_back([&] {
                for (int s : h2_statuses(server, "/notes/" + note, device, kH2Reads))
                    tally.add("read", s);
            });
            std::this_thread::sleep_for(300ms);
            ASSERT_TRUE((*lock)->exec("ROLLBACK"));
            for (auto& t : waiting) t.join();
        }
        for (auto& t : steady) t.request_stop();
        steady.clear();

        SCOPED_TRACE(tally.show());
        EXPECT_EQ(tally.total("read"), kTrials * (kReaders + kH2Reads));
        EXPECT_EQ(tally.count("read", 200), tally.total("read"));
        EXPECT_EQ(tally.count("write", 201) + tally.count("write", 503), tally.total("write"));
        const std::string log = server.log();
        EXPECT_EQ(lines_with(log, "deprecated device JWT used", "device_id=" + owner.device_id),
                  tally.total("read"));
        EXPECT_EQ(lines_with(log, "answered 500"), 0) << log;
    }
}

// A row that does not decode fails the read wherever it runs: the client gets the 500 of the
// pool's run, and the log one ERROR line with the route and the cause.
TEST(BusyDatabase, EveryFiveHundredIsLoggedOnceWithItsRouteAndCause) {
    LiveServer server;
    Caller owner = server.make_caller("owner");
    const std::string note = create_note(server, owner, board_of(server, owner));
    ASSERT_TRUE(server.db().run(storage::execute,
                                "UPDATE notes SET created_at = 'not a time' WHERE id = ?", note));
    for (int i = 0; i < 3; ++i) {
        auto r = server.get("/notes/" + note, owner.auth());
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.json().at("code"), "internal");
    }
    const std::string log = server.log();
    EXPECT_EQ(
        lines_with(log, "answered 500 on GET /notes/" + note + ": storage error: database error:"),
        3)
        << log;
    EXPECT_EQ(lines_with(log, "answered 500"), 3) << log;
}

// A request whose wait on the database runs out (the file held past SQLite's 5 s busy timeout)
// changed nothing and may be sent again: 503 with "Retry-After", not 500.
TEST(BusyDatabase, AWriteWhoseWaitRunsOutIsAnswered503WithRetryAfter) {
    LiveServer server;
    Caller owner = server.make_caller("owner");
    const std::string board = board_of(server, owner);
    auto lock = server.db().acquire();
    ASSERT_TRUE(lock);
    ASSERT_TRUE(hold_exclusive(**lock));
    // Held until the answer is in, so that it comes from the server's own bound.
    HttpReply r = server.send_json("POST", "/notes", note_body(board), owner.auth());
    ASSERT_TRUE((*lock)->exec("ROLLBACK"));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.header("retry-after"), "2");
    EXPECT_EQ(
        r.body,
        R"({"code":"internal","message":"unavailable: the database is busy, retry later","protocol_version":"1.0"})");
    auto notes =
        server.db().run(storage::fetch_optional, "SELECT COUNT(*) FROM notes WHERE board_id = ?",
                        storage::first_i64, board);
    ASSERT_TRUE(notes && *notes);
    EXPECT_EQ(**notes, 0);
    EXPECT_EQ(lines_with(server.log(), "answered 500"), 0);
}

// The OAuth routes answer a wait that runs out as the others do, whether it ran out in one of the
// OAuth store's statements (a registration, a refresh token's lookup) or in the transaction of a
// code exchange: 503 with "Retry-After", and nothing used up.
TEST(BusyDatabase, OAuthRequestsWhoseWaitRunsOutAreAnswered503WithRetryAfter) {
    LiveServer server;
    OAuthFlow flow(server, server.make_caller("owner"));
    const std::string code = flow.approve();
    HttpReply granted = flow.exchange(flow.approve());
    ASSERT_EQ(granted.status, 200) << granted.body;
    const std::string refresh_token = granted.json().at("refresh_token");
    const std::map<std::string, std::string> refresh = {{"grant_type", "refresh_token"},
                                                        {"refresh_token", refresh_token},
                                                        {"client_id", flow.client_id}};
    const HeldCase cases[] = {
        {"registration",
         [&] {
             return server.send_json(
                 "POST", "/oauth/register",
                 {{"client_name", "Busy client"}, {"redirect_uris", {flow.redirect_uri}}});
         }},
        {"refresh", [&] { return flow.token(refresh); }},
        {"code exchange", [&] { return flow.exchange(code); }},
    };

    std::vector<HttpReply> answers = answers_while_held(server, cases);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(answers[i].status, 503);
        EXPECT_EQ(answers[i].header("retry-after"), "2");
        EXPECT_EQ(
            answers[i].body,
            R"({"code":"internal","message":"unavailable: the database is busy, retry later","protocol_version":"1.0"})");
    }
    EXPECT_EQ(lines_with(server.log(), "answered 500"), 0);
    // The code and the refresh token are still good.
    EXPECT_EQ(flow.exchange(code).status, 200);
    EXPECT_EQ(flow.token(refresh).status, 200);
}

// A busy database never looks like a bad credential, nor a revocation that did not happen like
// one that did: wherever a credential is checked ("/mcp", the "/ws" upgrade, "/login", the consent
// page and its decision, a REST bearer) and at "/oauth/revoke", a wait that runs out is 503 with
// "Retry-After", never 401 or 200. Afterwards every credential still works, and the refresh token
// that was not revoked still refreshes until a revocation that succeeds.
TEST(BusyDatabase, CredentialChecksAndRevocationAnswer503WhenTheDatabaseIsBusy) {
    LiveServer server;
    Caller owner = server.make_caller("owner");
    const std::string note = create_note(server, owner, board_of(server, owner));
    OAuthFlow flow(server, owner);
    HttpReply granted = flow.exchange(flow.approve());
    ASSERT_EQ(granted.status, 200) << granted.body;
    const std::string refresh_token = granted.json().at("refresh_token");
    const std::string device_token = server.device_token(owner);
    const auto form = OAuthFlow::hidden_fields(flow.consent_page().body);
    auto approval = form;
    approval["action"] = "approve";
    const nlohmann::json initialize =
        rpc("initialize", {{"protocolVersion", "2025-06-18"},
                           {"capabilities", nlohmann::json::object()},
                           {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
    const HeldCase cases[] = {
        {"revoke",
         [&] {
             return post_form(server, "/oauth/revoke", form_encode({{"token", refresh_token}}));
         }},
        {"mcp", [&] { return server.send_json("POST", "/mcp", initialize, mcp_headers(owner)); }},
        {"ws",
         [&] {
             auto ws = server.websocket("/ws?token=" + device_token);
             return HttpReply{ws.handshake_status(), {}, ws.refusal_body()};
         }},
        {"login",
         [&] {
             return server.send_json("POST", "/login", {{"device_token", device_token}});
         }},
        {"consent page", [&] { return flow.consent_page(); }},
        {"decision", [&] { return flow.decide(approval); }},
        {"bearer", [&] { return server.get("/notes/" + note, owner.auth()); }},
    };

    std::vector<HttpReply> answers = answers_while_held(server, cases);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(answers[i].status, 503) << answers[i].body;
        if (std::string_view(cases[i].what) != "ws")  // the test's client keeps no headers
            EXPECT_EQ(answers[i].header("retry-after"), "2");
        EXPECT_EQ(answers[i].header("www-authenticate"), "");
        EXPECT_EQ(
            answers[i].body,
            R"({"code":"internal","message":"unavailable: the database is busy, retry later","protocol_version":"1.0"})");
    }
    EXPECT_EQ(lines_with(server.log(), "answered 500"), 0);

    for (const auto& c : cases)
        if (std::string_view(c.what) != "revoke") EXPECT_LT(c.send().status, 400) << c.what;
    const std::map<std::string, std::string> refresh = {{"grant_type", "refresh_token"},
                                                        {"refresh_token", refresh_token},
                                                        {"client_id", flow.client_id}};
    HttpReply refreshed = flow.token(refresh);
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    const std::string successor = refreshed.json().at("refresh_token");
    EXPECT_EQ(post_form(server, "/oauth/revoke", form_encode({{"token", successor}})).status, 200);
    EXPECT_EQ(flow.token({{"grant_type", "refresh_token"},
                          {"refresh_token", successor},
                          {"client_id", flow.client_id}})
                  .status,
              400);
}

// A note of many blocks is deleted beside another identity's writes: those wait their turn (201)
// or, past the bound, are told to retry (503), never 500; the note is there for its owner until
// it is gone, and then stays gone, and in the end none of its blocks is left.
TEST(BusyDatabase, ALargeDeletionLetsOtherIdentitiesWrite) {
    constexpr int kBlocks = 20'000;
    LiveServer server;
    Caller owner = server.make_caller("owner");
    Caller other = server.make_caller("other");
    const std::string note = create_note(server, owner, board_of(server, owner));
    const std::string other_board = board_of(server, other);
    auto seeded = server.db().run([&](storage::Connection& c) -> storage::Result<void> {
        auto tx = storage::Transaction::begin(c, true);
        if (!tx) return std::unexpected(tx.error());
        std::optional<storage::Uuid> parent;
        for (int i = 0; i < kBlocks; ++i) {
            storage::Block b;
            b.id = storage::Uuid::new_v4();
            b.note_id = *platform::Uuid::parse(note);
            b.parent_block_id = i % 100 == 0 ? std::nullopt : parent;  // 200 blocks of 99 children
            if (i % 100 == 0) parent = b.id;
            b.position = i % 100 + 1.0;
            b.content = storage::Bytes(96, 0x5a);
            b.created_at = platform::now_utc();
            b.updated_at = b.created_at;
            if (auto r = storage::insert_block(c, b); !r) return std::unexpected(r.error());
        }
        return tx->commit();
    });
    ASSERT_TRUE(seeded) << seeded.error().display();
    auto blocks = [&]() -> std::int64_t {
        auto n = server.read_db([&](storage::Connection& c) {
            return storage::fetch_optional(c, "SELECT COUNT(*) FROM blocks WHERE note_id = ?",
                                           storage::first_i64, note);
        });
        if (!n) throw std::runtime_error("no row to count the blocks by");
        return *n;
    };

    Tally tally;
    std::atomic<bool> deleted{false};
    std::thread deletion([&] {
        tally.add("delete", server.request("DELETE", "/notes/" + note, {}, owner.auth()).status);
        deleted = true;
    });
    std::thread writes([&] {
        do {
            tally.add(
                "write",
                server.send_json("POST", "/notes", note_body(other_board), other.auth()).status);
        } while (!deleted.load());
    });
    std::vector<int> seen;
    while (!deleted.load()) {
        seen.push_back(server.get("/notes/" + note, owner.auth()).status);
        std::this_thread::sleep_for(5ms);
    }
    deletion.join();
    writes.join();

    SCOPED_TRACE(tally.show());
    EXPECT_EQ(tally.count("delete", 204), 1);
    EXPECT_GE(tally.total("write"), 1);
    EXPECT_EQ(tally.count("write", 201) + tally.count("write", 503), tally.total("write"));
    bool gone = false;
    for (int status : seen) {
        EXPECT_TRUE(status == (gone ? 404 : 200) || (!gone && status == 404)) << status;
        gone = gone || status == 404;
    }
    EXPECT_EQ(server.get("/notes/" + note, owner.auth()).status, 404);
    // Each step commits a few dozen pages, some 50 of these blocks: hundreds of commits, between
    // the other identity's.
    ASSERT_TRUE(server.removals_done(std::chrono::seconds(60)));
    EXPECT_EQ(blocks(), 0);
}

// A removal whose steps fail (a trigger refuses its rows, then another process holds the file
// past the write wait) is taken up again by itself after a short, growing wait (small limits),
// with no other request: it finishes once the file is free. Its first failed try is a WARN, and
// the log has one ERROR when removals keep failing and one WARN when they go on again.
TEST(BusyDatabase, ARemovalLeftForLaterIsTakenUpAgainByItselfOnceTheFileIsFree) {
    LiveServer server(
        {}, {}, std::nullopt,
        {"KUV_LOG=warn", "KUV_LIMITS=removal_retry_ms=100,removal_retry_most_ms=1000"});
    Caller owner = server.make_caller("owner");
    const std::string board = board_of(server, owner);
    for (int i = 0; i < 20; ++i) create_note(server, owner, board);
    ASSERT_TRUE(server.db().run(
        storage::execute,
        "CREATE TRIGGER hold BEFORE DELETE ON notes BEGIN SELECT RAISE(ABORT, 'held'); END"));
    ASSERT_EQ(server.request("DELETE", "/boards/" + board, {}, owner.auth()).status, 204);
    auto logged = [&](const std::string& text) {
        for (int i = 0; i < 1000 && lines_with(server.log(), text) == 0; ++i)
            std::this_thread::sleep_for(20ms);
        return lines_with(server.log(), text);
    };
    ASSERT_EQ(logged("removals keep failing"), 1) << server.log();

    // The trigger goes in the same transaction that holds the file, which is held past a try's
    // wait for it: the tries fail as busy now, and nothing but the lock's end lets them through.
    {
        auto lock = server.db().acquire();
        ASSERT_TRUE(lock);
        ASSERT_TRUE(hold_exclusive(**lock));
        ASSERT_TRUE((*lock)->exec("DROP TRIGGER hold"));
        std::this_thread::sleep_for(7s);
        auto notes = storage::fetch_optional(
            **lock, "SELECT COUNT(*) FROM notes WHERE board_id = ?", storage::first_i64, board);
        ASSERT_TRUE(notes && *notes);
        EXPECT_EQ(**notes, 20);
        ASSERT_TRUE((*lock)->exec("COMMIT"));
    }
    EXPECT_TRUE(server.removals_done(std::chrono::seconds(20)));
    EXPECT_EQ(logged("removals go on again"), 1) << server.log();
    const std::string log = server.log();
    EXPECT_EQ(lines_with(log, "removal left for later board=" + board), 1) << log;
    EXPECT_EQ(lines_with(log, "removals keep failing"), 1) << log;
    EXPECT_EQ(lines_with(log, "answered 500"), 0) << log;
}
