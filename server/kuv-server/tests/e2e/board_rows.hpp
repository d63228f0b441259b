#pragma once
// Rows that the board, journal, page and export tests set up straight in the server's database
// (notes, shares, blocks, links, blobs) or through the routes that make them, and small readers
// for checking rows afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/db/shares.hpp"
#include "kuv/storage/query.hpp"
#include "live_server.hpp"

namespace kuv::testing {

inline platform::Uuid uuid_of(const std::string& text) {
    return *platform::Uuid::parse(text);
}

// A regular board of `owner`, made through POST "/boards"; its id.
inline std::string create_board(LiveServer& server, const Caller& owner, const std::string& name,
                                int position = 0) {
    auto r =
        server.send_json("POST", "/boards", {{"name", name}, {"position", position}}, owner.auth());
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json().at("id").get<std::string>();
}

// A journal entry and a page of the caller's, through POST "/journal" and POST "/pages", which
// make its two special boards.
inline void add_journal_entry_and_page(LiveServer& server, const Caller& caller) {
    ASSERT_EQ(server.send_json("POST", "/journal", {{"date", "2024-05-01"}}, caller.auth()).status,
              201);
    ASSERT_EQ(server
                  .send_json("POST", "/pages", {{"title_b64", ""}, {"plaintext_title_lc", "p"}},
                             caller.auth())
                  .status,
              201);
}

// A note written straight to the database (blob key a fresh UUID text when empty); its id.
// A note row of the board, made now, with a fresh id and (unless given) a fresh blob key.
inline storage::Note note_row(const std::string& board_id,
                              storage::NoteType type = storage::NoteType::Text,
                              const std::string& blob_key = {}) {
    storage::Note n;
    n.id = platform::Uuid::new_v4();
    n.note_type = type;
    n.color = "#FFFFFF";
    n.board_id = uuid_of(board_id);
    n.blob_key = blob_key.empty() ? platform::Uuid::new_v4().to_string() : blob_key;
    n.created_at = platform::now_utc();
    n.updated_at = n.created_at;
    return n;
}

inline std::string insert_note(LiveServer& server, const std::string& board_id, int position = 0,
                               storage::NoteType type = storage::NoteType::Text,
                               const std::string& blob_key = {}, int schema_version = 0) {
    storage::Note n = note_row(board_id, type, blob_key);
    n.position = position;
    n.schema_version = schema_version;
    auto r = server.db().run(storage::insert_note, n);
    EXPECT_TRUE(r) << r.error().display();
    return n.id.to_string();
}

inline void share_board(LiveServer& server, const std::string& board_id, const Caller& owner,
                        const Caller& member) {
    auto r = server.db().run(storage::insert_board_share, board_id, owner.identity_id,
                             member.identity_id);
    ASSERT_TRUE(r) << r.error().display();
}

inline void share_note(LiveServer& server, const std::string& note_id, const Caller& owner,
                       const Caller& recipient, const std::string& permission,
                       const std::optional<storage::Bytes>& dek = std::nullopt) {
    auto r = server.db().run(storage::upsert_note_share, note_id, owner.identity_id,
                             recipient.identity_id, dek, permission);
    ASSERT_TRUE(r) << r.error().display();
}

// A block on the note; its id.
inline std::string insert_block(LiveServer& server, const std::string& note_id) {
    std::string id = platform::Uuid::new_v4().to_string();
    std::string now = platform::format_rfc3339(platform::now_utc());
    auto r = server.db().run(storage::execute,
                             "INSERT INTO blocks (id, note_id, parent_block_id, position, "
                             "block_type, content, created_at, updated_at) "
                             "VALUES (?, ?, NULL, 0, 'text', x'', ?, ?)",
                             id, note_id, now, now);
    EXPECT_TRUE(r) << r.error().display();
    return id;
}

// A link from the block to a note target; its id.
inline std::string insert_link(LiveServer& server, const std::string& block_id,
                               const std::string& target_id, const std::string& link_kind) {
    std::string id = platform::Uuid::new_v4().to_string();
    auto r = server.db().run(storage::execute,
                             "INSERT INTO block_links (id, source_block_id, target_kind, "
                             "target_id, link_kind, created_at) VALUES (?, ?, 'note', ?, ?, ?)",
                             id, block_id, target_id, link_kind,
                             platform::format_rfc3339(platform::now_utc()));
    EXPECT_TRUE(r) << r.error().display();
    return id;
}

// The first column of the first row as text ("" when there is no row or it is NULL), read as
// `LiveServer::read_db` reads: a failure throws.
inline std::string sql_text(LiveServer& server, const std::string& sql) {
    auto text = server.read_db([&](storage::Connection& c) {
        return storage::fetch_optional(c, sql, storage::first_opt_text);
    });
    return text && *text ? **text : std::string();
}

// A count (the first column of the first row), read as `LiveServer::read_db` reads.
inline std::int64_t sql_count(LiveServer& server, const std::string& sql) {
    auto n = server.read_db([&](storage::Connection& c) {
        return storage::fetch_optional(c, sql, storage::first_i64);
    });
    if (!n) throw std::runtime_error("no row to count: " + sql);
    return *n;
}

// Writes a blob file the way the blob store keeps it: one file per key under the blobs folder.
inline void write_blob(LiveServer& server, const std::string& key, const std::string& bytes) {
    auto path = server.data_dir() / "blobs" / key;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace kuv::testing
