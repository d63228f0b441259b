// The later steps of a removal: each commits about its bound of changed pages whatever the
// outline holds (a block with thousands of versions included), every run ends (a row larger than
// a step still goes; a round that can remove nothing ends the run), also when runs take turns on
// connections or a step fails on the way, and nothing of the board is left.
#include "kuv/storage/db/removals.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "kuv/platform/time.hpp"
#include "kuv/storage/query.hpp"
#include "test_db.hpp"

using namespace kuv::storage;
using kuv::platform::now_utc;

namespace {

// A sealed board of three notes: the first holds a chain of 20 blocks whose deepest block has
// 600 versions, 20 comments and 10 links (some 50 pages of rows); the others a block each, with
// a permission. Made in one transaction.
class RemovalStepsTest : public kuv::storage::testing::DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        if (HasFatalFailure()) return;
        auto made = pool.run([&](Connection& c) -> Result<void> {
            auto tx = Transaction::begin(c, /*immediate=*/true);
            if (!tx) return std::unexpected(tx.error());
            const auto now = now_utc();
            run(c,
                "INSERT INTO boards (id, identity_id, name, position, created_at) VALUES "
                "('doomed', 'alice', 'b', 0, ?)",
                now);
            for (const char* note : {"n1", "n2", "n3"})
                run(c,
                    "INSERT INTO notes (id, note_type, content, board_id, blob_key, created_at, "
                    "updated_at) VALUES (?, 'text', x'', 'doomed', ?, ?, ?)",
                    note, std::string("key/") + note, now, now);
            std::string parent;
            for (int d = 0; d < 20; ++d) {
                std::string block = "b" + std::to_string(d);
                add_block(c, block, "n1", parent);
                parent = block;
            }
            for (int i = 0; i < 600; ++i)
                run(c,
                    "INSERT INTO block_versions (id, block_id, block_type, content, created_at) "
                    "VALUES (?, 'b19', 'text', randomblob(300), ?)",
                    "v" + std::to_string(i), now);
            for (int i = 0; i < 20; ++i)
                run(c,
                    "INSERT INTO block_comments (id, block_id, author_id, content, created_at, "
                    "updated_at) VALUES (?, 'b19', 'alice', randomblob(100), ?, ?)",
                    "c" + std::to_string(i), now, now);
            for (int i = 0; i < 10; ++i)
                run(c,
                    "INSERT INTO block_links (id, source_block_id, target_kind, target_id, "
                    "link_kind, created_at) VALUES (?, 'b19', 'note', ?, 'page_ref', ?)",
                    "l" + std::to_string(i), "t" + std::to_string(i), now);
            for (const char* note : {"n2", "n3"}) {
                const std::string block = std::string("top-") + note;
                add_block(c, block, note, "");
                run(c,
                    "INSERT INTO block_permissions (id, block_id, identity_id, permission, "
                    "created_at) VALUES (?, ?, 'bob', 'write', ?)",
                    "p-" + block, block, now);
            }
            if (auto r = seal_board(c, "doomed"); !r) return r;
            return tx->commit();
        });
        ASSERT_TRUE(made) << made.error().display();
    }

    template <class... A>
    static void run(Connection& c, const std::string& sql, const A&... args) {
        auto r = execute(c, sql, args...);
        EXPECT_TRUE(r) << sql << ": " << r.error().display();
    }
    static void add_block(Connection& c, const std::string& id, const std::string& note,
                          const std::string& parent) {
        run(c,
            "INSERT INTO blocks (id, note_id, parent_block_id, position, block_type, content, "
            "created_at, updated_at) VALUES (?, ?, NULLIF(?, ''), 1, 'text', randomblob(96), "
            "'2024-01-01', '2024-01-01')",
            id, note, parent);
    }
    std::int64_t count(const std::string& table) {
        auto n = pool.run(fetch_optional, "SELECT COUNT(*) FROM " + table, first_i64);
        EXPECT_TRUE(n) << table;
        return n && *n ? **n : -1;
    }

    struct Run {
        Result<void> result;
        std::vector<std::int64_t> pages;  // of each write transaction, as it commits
        std::vector<std::string> reported;
    };
    // Finishes the removal on one connection, which reports what each commit writes.
    Run finish(RemovalSteps steps) {
        Run out{{}, {}, {}};
        out.result = pool.run([&](Connection& conn) -> Result<void> {
            struct Hook {
                Connection* conn;
                std::vector<std::int64_t>* pages;
            } hook{&conn, &out.pages};
            (void)conn.pages_changed();  // reads the page size now, not inside the hook
            sqlite3_commit_hook(
                conn.raw(),
                [](void* p) {
                    auto* h = static_cast<Hook*>(p);
                    if (sqlite3_txn_state(h->conn->raw(), "main") == SQLITE_TXN_WRITE)
                        h->pages->push_back(h->conn->pages_changed());
                    return 0;
                },
                &hook);
            auto r = finish_removal(
                conn, "doomed", steps,
                [&](Connection&, std::span<const std::string> keys) -> Result<void> {
                    out.reported.insert(out.reported.end(), keys.begin(), keys.end());
                    return {};
                });
            sqlite3_commit_hook(conn.raw(), nullptr, nullptr);
            return r;
        });
        return out;
    }
};

// A step takes statements until it has changed its pages, and each statement deletes one row:
// a commit writes at most the bound and one row's pages more (a note's row is in six b-trees,
// some of which a delete rebalances, and the free list and the file's header change too).
constexpr std::int64_t kOneRowPages = 16;

class BoundedSteps : public RemovalStepsTest, public ::testing::WithParamInterface<int> {};

TEST_P(BoundedSteps, EachStepCommitsAboutItsPagesAndTheRemovalEnds) {
    const std::int64_t bound = GetParam();
    const std::int64_t rows = count("blocks") + count("block_versions") + count("block_comments") +
                              count("block_links") + count("block_permissions") + count("notes");
    auto run = finish({.notes = 2, .pages = bound});
    ASSERT_TRUE(run.result) << run.result.error().display();
    ASSERT_FALSE(run.pages.empty());
    EXPECT_LE(*std::ranges::max_element(run.pages), bound + kOneRowPages);
    // Steps of one page take one row each; the first block's rows alone fill several steps of
    // the others.
    EXPECT_GE(static_cast<std::int64_t>(run.pages.size()), bound == 1 ? rows : 3);
    for (const char* table : {"blocks", "block_versions", "block_comments", "block_links",
                              "block_permissions", "notes", "boards"})
        EXPECT_EQ(count(table), 0) << table;
    std::ranges::sort(run.reported);
    EXPECT_EQ(run.reported, (std::vector<std::string>{"key/n1", "key/n2", "key/n3"}));
}

INSTANTIATE_TEST_SUITE_P(Pages, BoundedSteps, ::testing::Values(1, 16));

// Two blocks that are each other's parent are reached from no top-level block, so their note
// can never go: the run ends with an error after the round that removed nothing, where it would
// take the same note again for ever, and what it could remove is gone.
TEST_F(RemovalStepsTest, ARoundThatRemovesNothingEndsTheRun) {
    ASSERT_TRUE(pool.run([](Connection& c) -> Result<void> {
        add_block(c, "loop-a", "n3", "top-n3");
        add_block(c, "loop-b", "n3", "loop-a");
        run(c, "UPDATE blocks SET parent_block_id = 'loop-b' WHERE id = 'loop-a'");
        run(c, "DELETE FROM blocks WHERE id = 'top-n3'");
        return {};
    }));
    auto run = finish({.notes = 1, .pages = 16});
    ASSERT_FALSE(run.result);
    EXPECT_NE(run.result.error().display().find("no progress"), std::string::npos)
        << run.result.error().display();
    EXPECT_EQ(count("notes WHERE board_id = 'doomed'"), 1);
    EXPECT_EQ(count("blocks"), 2);
    EXPECT_EQ(count("boards WHERE id = 'doomed'"), 1);
}

// Two runs taking turns a step each on two connections, as the removals of two callers do on
// the pool's: each finds the blocks it collected wherever it left them, or collects again where
// it left none, and passes over those another connection's steps took already. Both end with
// nothing of their boards left and every commit within its bound (a block deleted before its
// children would take them along in one statement).
TEST_F(RemovalStepsTest, RunsTakingTurnsOnTwoConnectionsEachEndWithinTheirBound) {
    ASSERT_TRUE(pool.run([&](Connection& c) -> Result<void> {
        const auto now = now_utc();
        run(c,
            "INSERT INTO boards (id, identity_id, name, position, created_at) VALUES "
            "('doomed-too', 'alice', 'b', 0, ?)",
            now);
        for (const char* note : {"m1", "m2"})
            run(c,
                "INSERT INTO notes (id, note_type, content, board_id, blob_key, created_at, "
                "updated_at) VALUES (?, 'text', x'', 'doomed-too', ?, ?, ?)",
                note, std::string("key/") + note, now, now);
        std::string parent;
        for (int d = 0; d < 40; ++d) {
            const std::string block = "m1-" + std::to_string(d);
            add_block(c, block, "m1", parent);
            parent = block;
        }
        for (int t = 0; t < 6; ++t) {
            const std::string top = "m2-" + std::to_string(t);
            add_block(c, top, "m2", "");
            for (int k = 0; k < 5; ++k) add_block(c, top + "-" + std::to_string(k), "m2", top);
        }
        return seal_board(c, "doomed-too");
    }));
    auto first = pool.acquire(), second = pool.acquire();
    ASSERT_TRUE(first && second);
    std::vector<std::int64_t> pages;
    struct Hook {
        Connection* conn;
        std::vector<std::int64_t>* pages;
    } hooks[] = {{&**first, &pages}, {&**second, &pages}};
    for (Hook& h : hooks) {
        (void)h.conn->pages_changed();
        sqlite3_commit_hook(
            h.conn->raw(),
            [](void* p) {
                auto* hook = static_cast<Hook*>(p);
                if (sqlite3_txn_state(hook->conn->raw(), "main") == SQLITE_TXN_WRITE)
                    hook->pages->push_back(hook->conn->pages_changed());
                return 0;
            },
            &h);
    }
    std::vector<std::string> reported;
    const RemoveBlobs report = [&](Connection&, std::span<const std::string> keys) -> Result<void> {
        reported.insert(reported.end(), keys.begin(), keys.end());
        return {};
    };
    constexpr std::int64_t kBound = 4;
    RemovalRun runs[] = {{"doomed", {.notes = 2, .pages = kBound}},
                         {"doomed-too", {.notes = 2, .pages = kBound}}};
    bool done[] = {false, false};
    for (int i = 0; i < 20000 && !(done[0] && done[1]); ++i) {
        const int which = i % 2;
        if (done[which]) continue;
        Connection& conn = (i / 2) % 2 == 0 ? **first : **second;
        auto stepped = runs[which].step(conn, report);
        ASSERT_TRUE(stepped) << stepped.error().display();
        done[which] = *stepped;
    }
    for (Hook& h : hooks) sqlite3_commit_hook(h.conn->raw(), nullptr, nullptr);
    ASSERT_TRUE(done[0] && done[1]);
    ASSERT_FALSE(pages.empty());
    EXPECT_LE(*std::ranges::max_element(pages), kBound + kOneRowPages);
    for (const char* table : {"blocks", "block_versions", "block_comments", "block_links",
                              "block_permissions", "notes", "boards"})
        EXPECT_EQ(count(table), 0) << table;
    std::ranges::sort(reported);
    EXPECT_EQ(reported,
              (std::vector<std::string>{"key/m1", "key/m2", "key/n1", "key/n2", "key/n3"}));
}

// A step that fails (a note row that cannot go) changes nothing of the run's place: once the
// cause has gone the same run goes on from there, and every blob key is handed over once.
TEST_F(RemovalStepsTest, AFailedStepIsTriedAgainWhereTheRunWas) {
    ASSERT_TRUE(pool.run(execute,
                         "CREATE TRIGGER hold BEFORE DELETE ON notes WHEN old.id = 'n2' BEGIN "
                         "SELECT RAISE(ABORT, 'held'); END"));
    std::vector<std::string> reported;
    auto outcome = pool.run([&](Connection& conn) -> Result<void> {
        RemovalRun removal("doomed", {.notes = 3, .pages = 16});
        const RemoveBlobs report = [&](Connection&,
                                       std::span<const std::string> keys) -> Result<void> {
            reported.insert(reported.end(), keys.begin(), keys.end());
            return {};
        };
        Result<bool> stepped = false;
        int steps = 0;
        while (stepped && !*stepped && ++steps < 10000) stepped = removal.step(conn, report);
        EXPECT_FALSE(stepped);  // held
        if (stepped) return {};
        EXPECT_NE(stepped.error().display().find("held"), std::string::npos);
        EXPECT_FALSE(removal.step(conn, report));  // held still, at the same step
        if (auto r = execute(conn, "DROP TRIGGER hold"); !r) return std::unexpected(r.error());
        for (stepped = false; stepped && !*stepped && ++steps < 10000;)
            stepped = removal.step(conn, report);
        if (!stepped) return std::unexpected(stepped.error());
        EXPECT_TRUE(*stepped);
        return {};
    });
    ASSERT_TRUE(outcome) << outcome.error().display();
    for (const char* table : {"blocks", "notes", "boards"}) EXPECT_EQ(count(table), 0) << table;
    std::ranges::sort(reported);
    EXPECT_EQ(reported, (std::vector<std::string>{"key/n1", "key/n2", "key/n3"}));
}

}  // namespace
