#include "kuv/storage/startup_schema.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/links.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/migrations.hpp"
#include "kuv/storage/oauth/clients.hpp"
#include "kuv/storage/oauth/grants.hpp"
#include "kuv/storage/oauth/refresh_tokens.hpp"
#include "note_rows.hpp"

using namespace kuv::storage;
using kuv::storage::testing::NoteRowsTest;

namespace {

class LookupIndexes : public NoteRowsTest {
  protected:
    // The SQL text of every statement `f` runs on one connection.
    std::vector<std::string> statements_of(const std::function<void(Connection&)>& f) {
        std::vector<std::string> seen;
        auto c = pool.acquire();
        EXPECT_TRUE(c);
        auto trace = [](unsigned, void* ctx, void* stmt, void*) {
            static_cast<std::vector<std::string>*>(ctx)->emplace_back(
                sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
            return 0;
        };
        sqlite3_trace_v2((*c)->raw(), SQLITE_TRACE_STMT, trace, &seen);
        f(**c);
        sqlite3_trace_v2((*c)->raw(), 0, nullptr, nullptr);
        return seen;
    }
    // SQLite's plan for a statement, its detail lines joined.
    std::string plan_of(Connection& conn, const std::string& sql) {
        auto st = conn.prepare("EXPLAIN QUERY PLAN " + sql);
        EXPECT_TRUE(st) << st.error().display();
        std::string out;
        while (st && st->step().value_or(false)) out += RowReader(st->row()).text("detail") + "\n";
        return out;
    }
};

TEST_F(LookupIndexes, AreOursAndLeaveTheSchemaVersion) {
    ASSERT_TRUE(ensure_startup_schema(pool));
    ASSERT_TRUE(ensure_startup_schema(pool));  // a second start finds them made
    auto made = [&](std::string_view type, std::string_view name) {
        auto n = pool.run(fetch_optional,
                          "SELECT COUNT(*) FROM sqlite_master WHERE type = ? AND name = ?",
                          first_i64, type, name);
        return n && *n ? **n : -1;
    };
    for (auto name : kLookupIndexes) {
        EXPECT_TRUE(name.starts_with("kuv_idx_"));
        EXPECT_EQ(made("index", name), 1) << name;
    }
    for (auto name : kOwnTables) {
        EXPECT_TRUE(name.starts_with("kuv_"));
        EXPECT_EQ(made("table", name), 1) << name;
    }
    EXPECT_EQ(read_schema_version(pool).value_or(-1), 13);
    auto again = run_migrations(pool);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, (std::pair<std::int64_t, std::int64_t>(13, 13)));
}

// The blob-key checks are index searches, never a pass over `notes`: the queries spell the
// slashed key exactly as the index does.
TEST_F(LookupIndexes, BlobKeyChecksSearchTheIndex) {
    ASSERT_TRUE(ensure_startup_schema(pool));
    Uuid owner = add_identity("owner");
    Uuid board = add_board(owner);
    const std::function<void(Connection&)> checks[] = {
        [](Connection& c) { (void)count_blob_key_clashes(c, "a/b/c"); },
        [&](Connection& c) { (void)count_blob_key_clashes(c, "a", board); },
        [](Connection& c) { (void)count_notes_with_blob_key(c, "a\\b"); },
        [](Connection& c) { (void)fetch_sealed_blob_key_clashes(c, "a/b"); },
    };
    for (const auto& check : checks) {
        auto sqls = statements_of(check);
        ASSERT_EQ(sqls.size(), 1u);
        auto c = pool.acquire();
        ASSERT_TRUE(c);
        std::string plan = plan_of(**c, sqls[0]);
        EXPECT_NE(plan.find("USING INDEX kuv_idx_notes_blob_key"), std::string::npos)
            << sqls[0] << "\n"
            << plan;
        EXPECT_EQ(plan.find("SCAN notes"), std::string::npos) << sqls[0] << "\n" << plan;
    }
}

TEST_F(LookupIndexes, LinkCodeLookupsSearchTheIndex) {
    ASSERT_TRUE(ensure_startup_schema(pool));
    auto sqls = statements_of([](Connection& c) { (void)find_link_session_by_code(c, "0042"); });
    ASSERT_EQ(sqls.size(), 1u);
    auto c = pool.acquire();
    ASSERT_TRUE(c);
    std::string plan = plan_of(**c, sqls[0]);
    EXPECT_NE(plan.find("USING INDEX kuv_idx_link_sessions_code"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN link_sessions"), std::string::npos) << plan;
}

// Each step down a chain of rotated refresh tokens is an index search.
TEST_F(LookupIndexes, ChainRevocationsSearchTheIndex) {
    ASSERT_TRUE(ensure_startup_schema(pool));
    const std::function<void(Connection&)> revocations[] = {
        [](Connection& c) { (void)revoke_code_grant(c, "code"); },
        [](Connection& c) { (void)revoke_refresh_chain(c, Uuid::new_v4()); },
    };
    for (const auto& revoke : revocations) {
        auto sqls = statements_of(revoke);
        std::erase_if(sqls, [](const std::string& sql) { return !sql.starts_with("WITH"); });
        ASSERT_EQ(sqls.size(), 1u);
        auto c = pool.acquire();
        ASSERT_TRUE(c);
        std::string plan = plan_of(**c, sqls[0]);
        EXPECT_NE(plan.find("USING INDEX kuv_idx_oauth_refresh_rotated_from"), std::string::npos)
            << plan;
        EXPECT_EQ(plan.find("SCAN t"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("SCAN oauth_refresh_tokens"), std::string::npos) << plan;
    }
}

// Whether a client still holds a grant, where a grant ends and at each registration (the grants
// that expired within a lifetime), is found by index searches: neither reads every token or code.
TEST_F(LookupIndexes, TheQuestionWhetherAClientHoldsAGrantSearchesIndexes) {
    ASSERT_TRUE(ensure_startup_schema(pool));
    const std::function<void(Connection&)> ends[] = {
        [](Connection& c) { (void)revoke_code_grant(c, "code"); },
        [](Connection& c) { (void)revoke_refresh_chain(c, Uuid::new_v4()); },
        [](Connection& c) { (void)revoke_refresh_token(c, Uuid::new_v4()); },
        [](Connection& c) {
            (void)register_oauth_client(
                c,
                OAuthClient{"c", std::nullopt, ClientType::Public, "App", {}, {}, {}, "", "none"},
                "group");
        },
    };
    for (const auto& end : ends) {
        auto sqls = statements_of(end);
        std::erase_if(sqls, [](const std::string& sql) {
            return !sql.starts_with("INSERT OR IGNORE INTO kuv_oauth_unused_clients");
        });
        ASSERT_EQ(sqls.size(), 1u);
        auto c = pool.acquire();
        ASSERT_TRUE(c);
        std::string plan = plan_of(**c, sqls[0]);
        EXPECT_NE(plan.find("kuv_idx_oauth_refresh_client_live"), std::string::npos) << plan;
        EXPECT_NE(plan.find("idx_oauth_auth_codes_client"), std::string::npos) << plan;
        for (const char* scan : {"SCAN t", "SCAN a", "SCAN oauth_refresh_tokens", "SCAN c"})
            EXPECT_EQ(plan.find(scan), std::string::npos) << plan;
    }
}

// A table of unused clients made before the address group was kept gets the column at the next
// start; its rows, and an older build's inserts, have an empty group.
TEST_F(LookupIndexes, AnUnusedClientsTableWithoutTheGroupGetsIt) {
    ASSERT_TRUE(pool.run(execute,
                         "CREATE TABLE kuv_oauth_unused_clients (seq INTEGER PRIMARY KEY, "
                         "client_id TEXT NOT NULL UNIQUE REFERENCES oauth_clients(client_id) ON "
                         "DELETE CASCADE, registered_at INTEGER NOT NULL)"));
    ASSERT_TRUE(pool.run(execute,
                         "INSERT INTO oauth_clients (client_id, client_type, client_name, "
                         "redirect_uris, grant_types, response_types, scope, "
                         "token_endpoint_auth_method, created_at) VALUES ('old', 'public', 'App', "
                         "'[]', '[]', '[]', '', 'none', '2026-01-01T00:00:00Z')"));
    ASSERT_TRUE(pool.run(execute,
                         "INSERT INTO kuv_oauth_unused_clients (client_id, registered_at) VALUES "
                         "('old', 1)"));
    ASSERT_TRUE(ensure_startup_schema(pool));
    ASSERT_TRUE(ensure_startup_schema(pool));
    auto groups = pool.run(fetch_all,
                           "SELECT client_id || '=' || address_group FROM "
                           "kuv_oauth_unused_clients",
                           first_text);
    ASSERT_TRUE(groups);
    EXPECT_EQ(*groups, std::vector<std::string>{"old="});
    // The next registration removes the old row (registered at 1) and keeps its own group.
    ASSERT_TRUE(pool.run(
        register_oauth_client,
        OAuthClient{"new", std::nullopt, ClientType::Public, "App", {}, {}, {}, "", "none"},
        "192.0.2.0/24", UnusedClientBound{}, kuv::platform::now_utc()));
    groups = pool.run(fetch_all,
                      "SELECT client_id || '=' || address_group FROM "
                      "kuv_oauth_unused_clients",
                      first_text);
    ASSERT_TRUE(groups);
    EXPECT_EQ(*groups, std::vector<std::string>{"new=192.0.2.0/24"});
}

// A deletion's cascades (a block's versions, links, comments, permissions, embedding and
// children; a note's blocks and shares; a board's notes and shares) look up the rows that refer
// to the deleted one by the referring column: each such lookup is an index search, or a large
// deletion would read a whole table for each row it deletes.
TEST_F(LookupIndexes, TheCascadesOfBlocksNotesAndBoardsSearchAnIndex) {
    ASSERT_TRUE(ensure_startup_schema(pool));
    auto c = pool.acquire();
    ASSERT_TRUE(c);
    auto tables = fetch_all(**c,
                            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                            "LIKE 'sqlite_%' ORDER BY name",
                            first_text);
    ASSERT_TRUE(tables);
    int keys = 0;
    for (const std::string& table : *tables) {
        auto columns = fetch_all(
            **c,
            "SELECT \"from\" FROM pragma_foreign_key_list(?) WHERE \"table\" IN ('blocks', "
            "'notes', 'boards')",
            first_text, table);
        ASSERT_TRUE(columns);
        for (const std::string& column : *columns) {
            ++keys;
            std::string plan = plan_of(**c, "SELECT 1 FROM " + table + " WHERE " + column + " = ?");
            EXPECT_NE(plan.find("SEARCH"), std::string::npos) << table << "." << column << "\n"
                                                              << plan;
            EXPECT_EQ(plan.find("SCAN"), std::string::npos) << table << "." << column << "\n"
                                                            << plan;
        }
    }
    // Six onto blocks, two onto notes, two onto boards: the list above was read, not empty.
    EXPECT_EQ(keys, 10);
}

}  // namespace
