#pragma once
// Fixture of the note, board and sharing table groups' tests: a migrated database and helpers
// that add identities, boards, notes, blocks and links with plain SQL, so each test builds just
// the rows it needs; and the rows of a note that its owner shares.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "kuv/platform/time.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/db/shares.hpp"
#include "test_db.hpp"

namespace kuv::storage::testing {

class NoteRowsTest : public DbTest {
  protected:
    // A fixed day, so tests can place rows at chosen times.
    static Timestamp at(int seconds) {
        return *platform::parse_rfc3339("2024-05-17T10:00:00+00:00") +
               std::chrono::seconds(seconds);
    }

    Uuid add_identity(const std::string& name) {
        Uuid id = Uuid::new_v4();
        EXPECT_TRUE(pool.run(
            execute, "INSERT INTO identities (id, friendly_name, created_at) VALUES (?, ?, ?)", id,
            name, at(0)));
        return id;
    }

    Uuid add_board(const Uuid& owner, const std::string& kind = "regular", int position = 0,
                   const std::string& name = "Board") {
        Uuid id = Uuid::new_v4();
        EXPECT_TRUE(pool.run(execute,
                             "INSERT INTO boards (id, identity_id, name, position, created_at, "
                             "board_kind) VALUES (?, ?, ?, ?, ?, ?)",
                             id, owner, name, position, at(0), kind));
        return id;
    }

    // A complete note in memory, every optional field set apart from those a test clears.
    static Note make_note(const Uuid& board_id, int position = 0) {
        Note n;
        n.id = Uuid::new_v4();
        n.note_type = NoteType::Voice;
        n.content = platform::to_bytes("first line");
        n.thumbnail = Bytes{1, 2, 3};
        n.duration_ms = 1500;
        n.color = "#FFEE00";
        n.board_id = board_id;
        n.position = position;
        n.blob_key = "ab/" + n.id.to_string();
        n.size = 5'000'000'000;
        n.created_at = at(1) + std::chrono::milliseconds(120);
        n.updated_at = at(2) + std::chrono::microseconds(7);
        n.title = Bytes{0xde, 0xad};
        n.is_journal = true;
        n.journal_date = "2024-05-17";
        n.schema_version = 1;
        return n;
    }

    Uuid add_note(const Uuid& board_id, int position = 0) {
        Note n = make_note(board_id, position);
        EXPECT_TRUE(pool.run(insert_note, n));
        return n.id;
    }

    Uuid add_block(const Uuid& note_id) {
        Uuid id = Uuid::new_v4();
        EXPECT_TRUE(pool.run(execute,
                             "INSERT INTO blocks (id, note_id, position, content, created_at, "
                             "updated_at) VALUES (?, ?, 1.0, X'00', ?, ?)",
                             id, note_id, at(0), at(0)));
        return id;
    }

    Uuid add_link(const Uuid& source_block, const std::string& target_kind,
                  const std::string& target_id, const std::string& link_kind) {
        Uuid id = Uuid::new_v4();
        EXPECT_TRUE(pool.run(execute,
                             "INSERT INTO block_links (id, source_block_id, target_kind, "
                             "target_id, link_kind, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                             id, source_block, target_kind, target_id, link_kind, at(0)));
        return id;
    }

    std::int64_t count(const std::string& sql) {
        auto n = pool.run(fetch_optional, sql, first_i64);
        EXPECT_TRUE(n && *n) << (n ? "no row" : n.error().display());
        return n && *n ? **n : -1;
    }

    std::string text_of(const std::string& sql) {
        auto t = pool.run(fetch_optional, sql, first_text);
        EXPECT_TRUE(t && *t) << (t ? "no row" : t.error().display());
        return t && *t ? **t : std::string();
    }

    std::string db_path() const { return (dir.path() / "kuv.db").string(); }
};

// An owner with a board and a note on it, a friend and a stranger.
class SharedNoteTest : public NoteRowsTest {
  protected:
    void SetUp() override {
        NoteRowsTest::SetUp();
        owner = add_identity("owner").to_string();
        friend_ = add_identity("friend").to_string();
        stranger = add_identity("stranger").to_string();
        board = add_board(*Uuid::parse(owner)).to_string();
        note = add_note(*Uuid::parse(board)).to_string();
    }
    // The owner shares the note with `with` at the level `word`.
    void share(const std::string& with, const std::string& word,
               std::optional<Bytes> dek = Bytes{7}) {
        ASSERT_TRUE(pool.run(upsert_note_share, note, owner, with, dek, word));
    }
    std::string owner, friend_, stranger, board, note;
};

inline bool error_names(const StorageError& e, const std::string& column) {
    return e.kind() == StorageError::Kind::Database &&
           e.display().find(column) != std::string::npos;
}

}  // namespace kuv::storage::testing
