#pragma once
// Fixture of the block table groups' tests: a migrated database with one owner, one board and
// one note (plain SQL, so these tests need no other table group), and helpers that add blocks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kuv/platform/time.hpp"
#include "kuv/storage/db/blocks.hpp"
#include "test_db.hpp"

namespace kuv::storage::testing {

class BlockRowsTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        board = add_board(owner);
        note = add_note(board);
    }

    // A fixed day, so tests can place rows at chosen times.
    static Timestamp at(double seconds) {
        return *platform::parse_rfc3339("2024-05-17T10:00:00+00:00") +
               std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::duration<double>(seconds));
    }

    Uuid add_board(const Uuid& identity) {
        Uuid id = Uuid::new_v4();
        EXPECT_TRUE(pool.run(execute,
                             "INSERT INTO boards (id, identity_id, name, position, created_at) "
                             "VALUES (?, ?, 'Board', 0, ?)",
                             id, identity, at(0)));
        return id;
    }

    Uuid add_note(const Uuid& board_id) {
        Uuid id = Uuid::new_v4();
        EXPECT_TRUE(pool.run(execute,
                             "INSERT INTO notes (id, note_type, content, board_id, blob_key, "
                             "created_at, updated_at) VALUES (?, 'text', X'', ?, 'k', ?, ?)",
                             id, board_id, at(0), at(0)));
        return id;
    }

    Block make_block(const Uuid& note_id, std::optional<Uuid> parent, double position,
                     std::string content = "content") {
        Block b;
        b.id = Uuid::new_v4();
        b.note_id = note_id;
        b.parent_block_id = parent;
        b.position = position;
        b.content = platform::to_bytes(content);
        b.created_at = at(0);
        b.updated_at = at(0);
        return b;
    }

    Block add_block(std::optional<Uuid> parent, double position, std::string content = "content") {
        return add_block_in(note, parent, position, std::move(content));
    }

    Block add_block_in(const Uuid& note_id, std::optional<Uuid> parent, double position,
                       std::string content = "content") {
        Block b = make_block(note_id, parent, position, std::move(content));
        auto r = pool.run(insert_block, b);
        EXPECT_TRUE(r) << r.error().display();
        return b;
    }

    std::int64_t count(const std::string& sql) {
        auto n = pool.run(fetch_optional, sql, first_i64);
        EXPECT_TRUE(n) << n.error().display();
        return n && *n ? **n : -1;
    }

    // Runs a write that the foreign keys would refuse (to plant a row no writer of ours makes).
    void without_foreign_keys(const std::string& sql) {
        auto c = pool.acquire();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->exec("PRAGMA foreign_keys = OFF"));
        auto r = (*c)->exec(sql);
        ASSERT_TRUE((*c)->exec("PRAGMA foreign_keys = ON"));
        ASSERT_TRUE(r) << r.error().display();
    }

    Uuid owner = Uuid::new_v4();
    Uuid board;
    Uuid note;
};

// True when the failure is a Database error whose text names the column.
inline ::testing::AssertionResult names_column(const StorageError& e, const std::string& col) {
    if (e.kind() != StorageError::Kind::Database)
        return ::testing::AssertionFailure() << "not a database error: " << e.display();
    if (e.display().find("\"" + col + "\"") == std::string::npos)
        return ::testing::AssertionFailure() << "does not name " << col << ": " << e.display();
    return ::testing::AssertionSuccess();
}

}  // namespace kuv::storage::testing
