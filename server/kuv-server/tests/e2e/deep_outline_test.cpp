// Outlines deeper than SQLite's limit on nested cascades (1,000 levels), as any holder of a
// "write" share can build them: every way of removing blocks removes the whole chain, with the
// rows that hang on its blocks, and leaves the rest of the outline in place.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board_rows.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/query.hpp"
#include "live_server.hpp"

using namespace kuv::testing;
namespace storage = kuv::storage;
namespace platform = kuv::platform;

namespace {

constexpr int kDepth = 1500;

// A chain of `depth` blocks on the note, each the only child of the one before, written in one
// transaction; the ids from the root down. The deepest block carries a version and a link.
std::vector<std::string> insert_chain(LiveServer& server, const std::string& note, int depth) {
    std::vector<std::string> ids;
    std::string now = platform::format_rfc3339(platform::now_utc());
    auto r = server.db().run([&](storage::Connection& c) -> storage::Result<void> {
        auto tx = storage::Transaction::begin(c, true);
        if (!tx) return std::unexpected(tx.error());
        std::optional<std::string> parent;
        for (int i = 0; i < depth; ++i) {
            std::string id = platform::Uuid::new_v4().to_string();
            auto n = storage::execute(c,
                                      "INSERT INTO blocks (id, note_id, parent_block_id, position, "
                                      "block_type, content, created_at, updated_at) "
                                      "VALUES (?, ?, ?, 1, 'text', x'00', ?, ?)",
                                      id, note, parent, now, now);
            if (!n) return std::unexpected(n.error());
            ids.push_back(id);
            parent = id;
        }
        auto v = storage::execute(c,
                                  "INSERT INTO block_versions (id, block_id, block_type, content, "
                                  "created_at) VALUES (?, ?, 'text', x'00', ?)",
                                  platform::Uuid::new_v4().to_string(), ids.back(), now);
        if (!v) return std::unexpected(v.error());
        return tx->commit();
    });
    EXPECT_TRUE(r) << r.error().display();
    insert_link(server, ids.back(), note, "reference");
    return ids;
}

std::int64_t blocks_of(LiveServer& server, const std::string& note) {
    return sql_count(server, "SELECT COUNT(*) FROM blocks WHERE note_id = '" + note + "'");
}

}  // namespace

TEST(DeepOutline, EveryDeletionRemovesAChainDeeperThanTheCascadeLimit) {
    LiveServer server;
    struct Outline {
        Caller owner;
        std::string board, note;
        std::vector<std::string> chain;
    };
    struct Case {
        const char* what;
        std::function<HttpReply(const Outline&)> remove;
        std::int64_t blocks_left;  // of the chain's note, when the note stays
    };
    const Case cases[] = {
        {"the chain's root block",
         [&](const Outline& o) {
             return server.request("DELETE", "/blocks/" + o.chain.front(), {}, o.owner.auth());
         },
         0},
        {"a block in the middle of the chain",
         [&](const Outline& o) {
             return server.request("DELETE", "/blocks/" + o.chain[200], {}, o.owner.auth());
         },
         200},
        {"the note",
         [&](const Outline& o) {
             return server.request("DELETE", "/notes/" + o.note, {}, o.owner.auth());
         },
         0},
        {"the board",
         [&](const Outline& o) {
             return server.request("DELETE", "/boards/" + o.board, {}, o.owner.auth());
         },
         0},
        {"the identity",
         [&](const Outline& o) {
             return server.request("DELETE", "/identity/me", {}, o.owner.auth());
         },
         0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outline o;
        o.owner = server.make_caller("deep " + std::to_string(++n));
        o.board = create_board(server, o.owner, "deep");
        o.note = insert_note(server, o.board);
        o.chain = insert_chain(server, o.note, kDepth);
        ASSERT_EQ(blocks_of(server, o.note), kDepth);

        auto r = c.remove(o);
        EXPECT_EQ(r.status, 204) << r.body;
        ASSERT_TRUE(server.removals_done());
        EXPECT_EQ(blocks_of(server, o.note), c.blocks_left);
        EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM block_versions WHERE block_id = '" +
                                        o.chain.back() + "'"),
                  0);
        EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM block_links WHERE source_block_id = '" +
                                        o.chain.back() + "'"),
                  0);
        if (c.blocks_left > 0) {
            // The part above the removed block is untouched, its lowest block now a leaf.
            EXPECT_EQ(
                sql_count(server, "SELECT COUNT(*) FROM blocks WHERE parent_block_id = '" +
                                      o.chain[static_cast<std::size_t>(c.blocks_left) - 1] + "'"),
                0);
            EXPECT_EQ(
                sql_text(server, "SELECT parent_block_id FROM blocks WHERE id = '" +
                                     o.chain[static_cast<std::size_t>(c.blocks_left) - 1] + "'"),
                o.chain[static_cast<std::size_t>(c.blocks_left) - 2]);
        }
    }
}
