/*
 * Drives the migration runner against fresh database files in temporary directories, then checks
 * the finished schema by writing rows to it. A test opens a pool, applies the whole embedded set
 * or a shortened one, and reads back the version, the tables or the error. Stopping part way lets
 * a test put in old rows or alter the bookkeeping table before the next run. The runner's result
 * is a pair: the version it found and the version it left.
 */
#include <gtest/gtest.h>

#include "test_db.hpp"

using namespace kuv::storage;
using kuv::storage::testing::TempDir;

namespace {

// Makes kuv.db if it is absent but applies no migration, so callers start at version 0. Callers
// declare the TempDir before the pool, so that the pool is destroyed first.
Pool open(const TempDir& dir) {
    auto p = connect_pool("sqlite://" + (dir.path() / "kuv.db").string());
    EXPECT_TRUE(p) << p.error().display();
    return *p;
}

// The LIKE filter drops SQLite's own objects, such as the automatic indexes behind UNIQUE and
// PRIMARY KEY, which leaves what the migrations name themselves. The order is fixed so that
// callers can compare with a literal list.
std::vector<std::string> names(const Pool& pool, const char* type) {
    auto rows = pool.run(fetch_all,
                         "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE "
                         "'sqlite_%' ORDER BY name",
                         first_text, std::string(type));
    EXPECT_TRUE(rows);
    return *rows;
}

// Trims a copy, so the embedded set itself is untouched. n must not exceed the size of the set, as
// resize would then append empty migrations.
std::vector<Migration> first_n(std::size_t n) {
    auto all = embedded_migrations();
    all.resize(n);
    return all;
}

}  // namespace

TEST(Migrations, FreshFileIsCreatedMigratedToThirteenAndRerunIsNoOp) {
    TempDir dir;
    Pool pool = open(dir);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "kuv.db"));
    // The bookkeeping table does not exist yet; that reads as version 0, not as an error.
    EXPECT_EQ(*read_schema_version(pool), 0);
    auto first = run_migrations(pool);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(*first, (std::pair<std::int64_t, std::int64_t>(0, 13)));

    auto tables = names(pool, "table");
    // Kept in the binary order the query returns: '_' sorts before the small letters, so
    // "_kuv_migrations" leads and "block_versions" comes before "blocks". A migration that adds a
    // table needs its name put in at the sorted place.
    std::vector<std::string> want = {"_kuv_migrations",
                                     "block_comments",
                                     "block_embeddings",
                                     "block_links",
                                     "block_permissions",
                                     "block_versions",
                                     "blocks",
                                     "board_keys",
                                     "board_shares",
                                     "boards",
                                     "devices",
                                     "identities",
                                     "invite_tokens",
                                     "link_sessions",
                                     "note_shares",
                                     "notes",
                                     "oauth_auth_codes",
                                     "oauth_clients",
                                     "oauth_refresh_tokens",
                                     "tags"};
    EXPECT_EQ(tables, want);
    EXPECT_EQ(names(pool, "index").size(), 19u);

    auto second = run_migrations(pool);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (std::pair<std::int64_t, std::int64_t>(13, 13)));
    auto rows = pool.run(fetch_optional, "SELECT COUNT(*) FROM _kuv_migrations", first_i64);
    // One row for each migration: the second run added none. COUNT(*) yields a row even for an
    // empty table, so the inner optional is set.
    EXPECT_EQ(**rows, 13);
}

TEST(Migrations, EmbeddedSetIsTheThirteenStepsInOrder) {
    const auto& all = embedded_migrations();
    ASSERT_EQ(all.size(), 13u);
    const char* descriptions[] = {"initial",
                                  "identities shares",
                                  "invite tokens",
                                  "board shares",
                                  "identity pubkey",
                                  "share permissions",
                                  "board keys",
                                  "blocks",
                                  "backlinks",
                                  "block versions",
                                  "block comments",
                                  "block permissions",
                                  "oauth"};
    // Versions run from 1 without gaps, so index 0 holds version 1 and index 12 holds version 13.
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].version, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(all[i].description, descriptions[i]);
    }
}

TEST(Migrations, AppliesOnlyTheMissingTail) {
    TempDir dir;
    Pool pool = open(dir);
    ASSERT_EQ(*run_migrations(pool, first_n(12)), (std::pair<std::int64_t, std::int64_t>(0, 12)));
    ASSERT_EQ(*run_migrations(pool), (std::pair<std::int64_t, std::int64_t>(12, 13)));
}

TEST(Migrations, RefusesAlteredChecksumWithExactTextAndAppliesNothingAfter) {
    TempDir dir;
    Pool pool = open(dir);
    ASSERT_TRUE(run_migrations(pool, first_n(3)));
    // Version 3 is the newest one applied, with 4 to 13 still waiting. The stored checksum no
    // longer matches the embedded one, and the version staying at 3 shows that the comparison
    // comes before any waiting step is applied.
    ASSERT_TRUE(
        pool.run(execute, "UPDATE _kuv_migrations SET checksum = zeroblob(48) WHERE version = 3"));
    auto r = run_migrations(pool);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StorageError::Kind::Migration);
    EXPECT_EQ(r.error().display(),
              "migration error: migration 3 was previously applied but has been modified");
    EXPECT_EQ(*read_schema_version(pool), 3);
}

TEST(Migrations, RefusesUnknownAndPartiallyAppliedVersions) {
    TempDir dir;
    Pool pool = open(dir);
    ASSERT_TRUE(run_migrations(pool));
    // Version 14 lies beyond the embedded 13. It is marked as a success, so what stops the run is
    // that no embedded migration has that number.
    ASSERT_TRUE(pool.run(execute,
                         "INSERT INTO _kuv_migrations (version, description, success, checksum, "
                         "execution_time) VALUES (14, 'future', TRUE, x'00', -1)"));
    auto r = run_migrations(pool);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "migration error: migration 14 was previously applied but is missing in the "
              "resolved migrations");

    // The same row is still unknown to the embedded set, yet the message changes: an unfinished
    // migration is reported ahead of a missing one.
    ASSERT_TRUE(pool.run(execute, "UPDATE _kuv_migrations SET success = FALSE WHERE version = 14"));
    r = run_migrations(pool);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "migration error: migration 14 is partially applied; fix and remove row from "
              "`_kuv_migrations` table");
}

TEST(Migrations, FailingStatementRollsBackThatMigrationOnly) {
    TempDir dir;
    Pool pool = open(dir);
    auto set = first_n(2);
    // The first statement is valid and the second is not, so the failure comes after work that has
    // to be undone. Table `half` must be gone afterwards, while versions 1 and 2 from the same run
    // stay.
    Migration bad{3, "broken", "CREATE TABLE half (x INTEGER); THIS IS NOT SQL", {}};
    set.push_back(bad);
    auto r = run_migrations(pool, set);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("migration error: while executing migration 3: "))
        << r.error().display();
    EXPECT_EQ(*read_schema_version(pool), 2);
    auto half = pool.run(fetch_optional, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'half'",
                         first_i64);
    EXPECT_EQ(**half, 0);
}

TEST(Migrations, SixGivesReadAndSevenDropsSelfShares) {
    TempDir dir;
    Pool pool = open(dir);
    // Stops at version 5 so that the shares below are written without a permission, as rows from
    // before step 6 are. The ids 'o' and 'x' have no identities rows, and the inserts must succeed
    // all the same.
    ASSERT_TRUE(run_migrations(pool, first_n(5)));
    ASSERT_TRUE(pool.run(
        execute,
        "INSERT INTO boards (id, identity_id, name, created_at) VALUES ('b', 'o', 'B', 't')"));
    ASSERT_TRUE(
        pool.run(execute,
                 "INSERT INTO notes (id, note_type, content, board_id, blob_key, created_at, "
                 "updated_at) VALUES ('n', 'text', x'', 'b', 'k', 't', 't')"));
    // Two shares of one note: the owner with itself, then the owner with 'x'.
    ASSERT_TRUE(pool.run(execute,
                         "INSERT INTO note_shares (note_id, owner_identity_id, shared_with_id, "
                         "created_at) VALUES ('n', 'o', 'o', 't'), ('n', 'o', 'x', 't')"));
    ASSERT_TRUE(run_migrations(pool, first_n(6)));
    auto perms = pool.run(fetch_all, "SELECT permission FROM note_shares", first_text);
    // Both old rows get "read", the self share included, as it is still there after step 6.
    EXPECT_EQ(*perms, (std::vector<std::string>{"read", "read"}));
    // Applies 7 to 13 in one go. Of the two shares, ('o', 'o') is gone by the end and ('o', 'x')
    // is left.
    ASSERT_TRUE(run_migrations(pool));
    auto left = pool.run(fetch_all, "SELECT shared_with_id FROM note_shares", first_text);
    EXPECT_EQ(*left, std::vector<std::string>{"x"});
}

TEST(Migrations, SchemaVersionIsZeroWithoutSuccessfulRows) {
    TempDir dir;
    Pool pool = open(dir);
    // The table is there but empty, as opposed to absent in a fresh file: the version comes from
    // its rows, not from its presence.
    ASSERT_TRUE(
        pool.run(execute,
                 "CREATE TABLE _kuv_migrations (version BIGINT PRIMARY KEY, description TEXT NOT "
                 "NULL, installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN "
                 "NOT NULL, checksum BLOB NOT NULL, execution_time BIGINT NOT NULL)"));
    EXPECT_EQ(*read_schema_version(pool), 0);
}

// The test below writes rows without migrating first, so it relies on the base fixture's pool
// already having the full schema.
class Schema : public kuv::storage::testing::DbTest {};

// The statements build on one another: identities, a board, a note, blocks, then the rows that
// hang from them, and at last one DELETE of the board. Reordering them would make an insert fail
// for want of its parent, or a refusal happen for another reason than the one meant.
TEST_F(Schema, ConstraintsAndCascadesHold) {
    auto ok = [&](const char* sql) { EXPECT_TRUE(pool.run(execute, sql)) << sql; };
    // The ASSERT returns from the lambda, not from the test, so later statements still run after a
    // failure here.
    auto fails = [&](const char* sql) {
        auto r = pool.run(execute, sql);
        ASSERT_FALSE(r) << sql;
        EXPECT_EQ(r.error().kind(), StorageError::Kind::Database);
    };
    fails(
        "INSERT INTO notes (id, note_type, content, board_id, blob_key, created_at, updated_at) "
        "VALUES ('n0', 'text', x'', 'nope', 'k', 't', 't')");
    fails("INSERT INTO tags (name, identity_id, created_at) VALUES ('t', 'nobody', 't')");
    ok("INSERT INTO identities (id, friendly_name, created_at) VALUES ('i1', 'Alice', 't')");
    ok("INSERT INTO identities (id, friendly_name, created_at) VALUES ('i2', 'alice', 't')");
    // The id is new, so the clash is on the name. Names are compared with regard to case: 'Alice'
    // and 'alice' may both exist, a second 'Alice' may not.
    fails("INSERT INTO identities (id, friendly_name, created_at) VALUES ('i3', 'Alice', 't')");
    ok("INSERT INTO boards (id, identity_id, name, created_at) VALUES ('b', 'i1', 'B', 't')");
    ok("INSERT INTO notes (id, note_type, content, board_id, blob_key, created_at, updated_at) "
       "VALUES ('n', 'text', x'', 'b', 'k', 't', 't')");
    fails(
        "INSERT INTO blocks (id, note_id, position, content, created_at, updated_at) VALUES ('x', "
        "'missing', 1.0, x'', 't', 't')");
    ok("INSERT INTO blocks (id, note_id, position, content, created_at, updated_at) VALUES ('p', "
       "'n', 1.0, x'', 't', 't')");
    // A child of block 'p'. The version and the comment below hang from this child, so the
    // deletion of the board has to reach them through the note and its blocks.
    ok("INSERT INTO blocks (id, note_id, parent_block_id, position, content, created_at, "
       "updated_at) VALUES ('c', 'n', 'p', 1.0, x'', 't', 't')");
    fails(
        "INSERT INTO blocks (id, note_id, parent_block_id, position, content, created_at, "
        "updated_at) VALUES ('d', 'n', 'missing', 1.0, x'', 't', 't')");
    // Block 'p' and identity 'i2' both exist, so what is refused is the permission value 'admin'.
    fails(
        "INSERT INTO block_permissions (id, block_id, identity_id, permission, created_at) VALUES "
        "('bp', 'p', 'i2', 'admin', 't')");
    ok("INSERT INTO block_versions (id, block_id, block_type, content, created_at) VALUES ('v', "
       "'c', 'text', x'', 't')");
    ok("INSERT INTO block_comments (id, block_id, author_id, content, created_at, updated_at) "
       "VALUES ('m', 'c', 'i2', x'', 't', 't')");
    ok("INSERT INTO note_shares (note_id, owner_identity_id, shared_with_id, created_at) VALUES "
       "('n', 'i1', 'i2', 't')");
    ok("INSERT INTO board_shares (board_id, owner_identity_id, shared_with_id, created_at) VALUES "
       "('b', 'i1', 'i2', 't')");
    ok("INSERT INTO board_keys (board_id, identity_id, encrypted_bek, created_at) VALUES ('b', "
       "'i2', x'01', 't')");
    ok("DELETE FROM boards WHERE id = 'b'");
    // A table name cannot be a bound parameter, so it is joined into the SQL from this fixed list.
    for (const char* table :
         {"notes", "blocks", "block_versions", "block_comments", "note_shares", "board_shares"}) {
        auto n = pool.run(fetch_optional, std::string("SELECT COUNT(*) FROM ") + table, first_i64);
        EXPECT_EQ(**n, 0) << table;
    }
    // The key row outlives its board: board_keys neither cascades from boards nor blocks the
    // deletion.
    EXPECT_EQ(**pool.run(fetch_optional, "SELECT COUNT(*) FROM board_keys", first_i64), 1);
}
