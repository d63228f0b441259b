/*
 * Checks how blocks are stored, ordered, moved, folded and removed, and how strictly a damaged row
 * is read. Blocks form trees inside a note through parent_block_id, with an absent parent meaning
 * top level and a floating-point position ordering siblings. Tests build a small tree with the
 * fixture's helpers, call functions through pool.run and read the outcome back, sometimes with raw
 * SQL to plant values or count rows. The last two tests use explicit transactions on one
 * connection, because several calls must then succeed or vanish together.
 */
#include "kuv/storage/db/blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "block_rows.hpp"
#include "kuv/storage/db/block_versions.hpp"

using namespace kuv::storage;
using kuv::storage::testing::BlockRowsTest;
using kuv::storage::testing::names_column;

namespace {

using BlocksDb = BlockRowsTest;

// Keeps the order of the list, so comparing the result checks both which blocks came back and
// their sequence.
std::vector<Uuid> block_ids(const std::vector<Block>& blocks) {
    std::vector<Uuid> out;
    for (const auto& b : blocks) out.push_back(b.id);
    return out;
}

}  // namespace

TEST(BlockTypeWords, EveryWordRoundTripsAndOthersReadAsText) {
    for (auto t : {BlockType::Text, BlockType::Heading, BlockType::Todo, BlockType::Quote,
                   BlockType::Code, BlockType::Embed, BlockType::Divider})
        EXPECT_EQ(block_type_from_word(block_type_word(t)), t) << block_type_word(t);
    EXPECT_EQ(block_type_word(BlockType::Divider), "divider");
    // Matching is exact: a different case, an empty word, an unknown word and a trailing space
    // each miss and fall back to Text.
    for (const char* w : {"Heading", "TODO", "", "bullet", "heading "})
        EXPECT_EQ(block_type_from_word(w), BlockType::Text) << w;
}

TEST_F(BlocksDb, InsertedBlockReadsBackWhole) {
    Block parent = add_block(std::nullopt, 1.0);
    // The values are picked to be easy to lose: a negative fractional position, empty content and,
    // below, a time with a digit in its sixth decimal place.
    Block b = make_block(note, parent.id, -2.25, "");
    b.block_type = BlockType::Todo;
    b.metadata = kuv::platform::to_bytes("meta");
    b.collapsed = true;
    b.created_at = at(1.5);
    b.updated_at = at(2.000001);
    ASSERT_TRUE(pool.run(insert_block, b));

    auto got = pool.run(fetch_block, b.id);
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_TRUE(*got);
    const Block& g = **got;
    EXPECT_EQ(g.id, b.id);
    EXPECT_EQ(g.note_id, note);
    EXPECT_EQ(g.parent_block_id, parent.id);
    EXPECT_EQ(g.position, -2.25);
    EXPECT_EQ(g.block_type, BlockType::Todo);
    EXPECT_TRUE(g.content.empty());
    EXPECT_EQ(g.metadata, b.metadata);
    EXPECT_TRUE(g.collapsed);
    EXPECT_EQ(g.created_at, b.created_at);
    EXPECT_EQ(g.updated_at, b.updated_at);
    // Two rows because the parent is counted along with b.
    EXPECT_EQ(count("SELECT COUNT(*) FROM blocks WHERE typeof(content) = 'blob'"), 2)
        << "empty content stays an empty BLOB, never NULL";

    auto none = pool.run(fetch_block, Uuid::new_v4());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(BlocksDb, InsertRefusesMissingNoteOrParent) {
    EXPECT_FALSE(pool.run(insert_block, make_block(Uuid::new_v4(), std::nullopt, 1.0)));
    // The note exists here, so the unknown parent alone causes the refusal.
    auto r = pool.run(insert_block, make_block(note, Uuid::new_v4(), 1.0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StorageError::Kind::Database);
    Block b = add_block(std::nullopt, 1.0);
    EXPECT_FALSE(pool.run(insert_block, b)) << "a duplicate id";
}

TEST_F(BlocksDb, NoteBlocksListTopLevelFirstThenChildrenByParentIdAndPosition) {
    // Created in an order that differs from the expected one at every level.
    Block a = add_block(std::nullopt, 2.0);
    Block a2 = add_block(a.id, 5.0);
    Block b = add_block(std::nullopt, 1.0);
    Block a1 = add_block(a.id, 0.5);
    Block b1 = add_block(b.id, 0.1);
    Block c = add_block(std::nullopt, 0.1);  // top level though lower than every child
    // Lives in a second note, at a position lower than all the others, so a listing without the
    // note filter would include it.
    Block other_note_block = add_block_in(add_note(board), std::nullopt, 0.0);

    std::vector<Uuid> expected{c.id, b.id, a.id};
    // Ids are random, so which parent's children come first differs from run to run; the expected
    // order is worked out from the ids' text form.
    bool a_first = a.id.to_string() < b.id.to_string();
    std::vector<Uuid> a_kids{a1.id, a2.id}, b_kids{b1.id};
    for (const auto& group : a_first ? std::vector{a_kids, b_kids} : std::vector{b_kids, a_kids})
        expected.insert(expected.end(), group.begin(), group.end());

    auto list = pool.run(fetch_note_blocks, note);
    ASSERT_TRUE(list) << list.error().display();
    EXPECT_EQ(block_ids(*list), expected);
    // The list equals expected, so finding no such id in expected means the other note's block was
    // not listed either.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), other_note_block.id), 0);

    auto empty = pool.run(fetch_note_blocks, Uuid::new_v4());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(BlocksDb, SiblingQueriesSeeOnlyTheSameParent) {
    Block top1 = add_block(std::nullopt, 1.0);
    Block top2 = add_block(std::nullopt, 3.0);
    Block twin = add_block(std::nullopt, 3.0);
    add_block(top1.id, 2.0);  // a child below top2's position: not a top-level sibling
    add_block(top1.id, 7.5);
    add_block_in(add_note(board), std::nullopt, 2.5);  // another note's top level

    // The expected predecessor is named by its position (top2 and twin tie at 3.0).
    struct Case {
        // An absent parent asks about the top level; an absent expected value means nothing comes
        // before that position.
        std::optional<Uuid> parent;
        double position;
        std::optional<double> expected;
    } cases[] = {
        {std::nullopt, 3.0, 1.0},  // equal positions are not each other's predecessors
        {std::nullopt, 1.0, std::nullopt},
        {std::nullopt, 100.0, 3.0},
        {std::nullopt, 2.9, 1.0},  // top1's 2.0 child and the other note's 2.5 do not count
        {top1.id, 7.5, 2.0},
        {top1.id, 2.0, std::nullopt},
        {top2.id, 5.0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = pool.run(fetch_preceding_sibling, note, c.parent, c.position);
        ASSERT_TRUE(s) << s.error().display();
        ASSERT_EQ(s->has_value(), c.expected.has_value()) << c.position;
        if (!*s) continue;
        EXPECT_EQ((*s)->position, *c.expected) << c.position;
        EXPECT_EQ((*s)->parent_block_id, c.parent) << c.position;
        EXPECT_EQ((*s)->note_id, note);
    }
    (void)twin;

    // ASSERT macros return from a void function and cannot be used in a lambda that returns a
    // value, so a failed read is recorded and -1.0 returned, which matches none of the expected
    // maxima.
    auto max_of = [&](std::optional<Uuid> parent, const Uuid& n) {
        auto m = pool.run(fetch_max_child_position, n, parent);
        EXPECT_TRUE(m) << m.error().display();
        return m ? *m : -1.0;
    };
    EXPECT_EQ(max_of(top1.id, note), 7.5);
    EXPECT_EQ(max_of(std::nullopt, note), 3.0) << "children of top1 are not top-level";
    // A parent with no children gives 0.0 and not an empty result, so a caller appending at the
    // maximum plus one starts at 1.0.
    EXPECT_EQ(max_of(top2.id, note), 0.0);
    EXPECT_EQ(max_of(std::nullopt, add_note(board)), 0.0);
}

TEST_F(BlocksDb, ContentAndMoveStampUpdatedAtButFoldingDoesNot) {
    Block parent = add_block(std::nullopt, 1.0);
    Block b = make_block(note, std::nullopt, 2.0);
    b.metadata = kuv::platform::to_bytes("m");
    ASSERT_TRUE(pool.run(insert_block, b));
    // Reads the row afresh on each call, so each check sees what was stored and not the local b.
    auto read = [&] { return **pool.run(fetch_block, b.id); };

    // This function takes the flag first and the id second, unlike the other two updates, which
    // start with the id.
    ASSERT_TRUE(pool.run(update_block_collapsed, true, b.id));
    EXPECT_TRUE(read().collapsed);
    EXPECT_EQ(read().updated_at, at(0));

    // Taken before the write, as a lower bound for the new stamp.
    auto before = kuv::platform::now_utc();
    ASSERT_TRUE(pool.run(update_block_content, b.id, kuv::platform::to_bytes("new"), std::nullopt,
                         BlockType::Quote));
    Block g = read();
    EXPECT_EQ(g.content, kuv::platform::to_bytes("new"));
    EXPECT_FALSE(g.metadata) << "absent metadata is written as NULL";
    EXPECT_EQ(g.block_type, BlockType::Quote);
    EXPECT_GE(g.updated_at, before);
    EXPECT_EQ(g.created_at, at(0));

    // Puts the old stamp back; otherwise the one left by the content update would satisfy the
    // check after the move even if moving set nothing.
    ASSERT_TRUE(pool.run(execute, "UPDATE blocks SET updated_at = ? WHERE id = ?", at(0), b.id));
    ASSERT_TRUE(pool.run(set_block_parent_position, b.id, parent.id, 9.5));
    g = read();
    EXPECT_EQ(g.parent_block_id, parent.id);
    EXPECT_EQ(g.position, 9.5);
    EXPECT_GE(g.updated_at, before);
    ASSERT_TRUE(pool.run(set_block_parent_position, b.id, std::nullopt, -1.0));
    EXPECT_FALSE(read().parent_block_id);

    auto bad = pool.run(set_block_parent_position, b.id, Uuid::new_v4(), 1.0);
    ASSERT_FALSE(bad) << "a parent that names no block";
    EXPECT_EQ(bad.error().kind(), StorageError::Kind::Database);

    // Writes to an id that names no row succeed and change nothing.
    Uuid ghost = Uuid::new_v4();
    EXPECT_TRUE(pool.run(update_block_content, ghost, kuv::platform::ByteView{}, std::nullopt,
                         BlockType::Text));
    EXPECT_TRUE(pool.run(set_block_parent_position, ghost, std::nullopt, 1.0));
    EXPECT_TRUE(pool.run(update_block_collapsed, false, ghost));
    EXPECT_TRUE(pool.run(remove_block, ghost));
}

TEST_F(BlocksDb, RemovingABlockRemovesItsSubtreeAndEverythingHangingOffIt) {
    Block root = add_block(std::nullopt, 1.0);
    Block child = add_block(root.id, 1.0);
    Block grandchild = add_block(child.id, 1.0);
    Block keeper = add_block(std::nullopt, 2.0);
    // Every block, the surviving one included, gets one row in each dependent table, so the counts
    // after the removal show that exactly the subtree's rows went.
    for (const Block* b : {&root, &child, &grandchild, &keeper}) {
        auto id = b->id.to_string();
        ASSERT_TRUE(pool.run(execute,
                             "INSERT INTO block_versions (id, block_id, block_type, content, "
                             "created_at) VALUES (?, ?, 'text', X'00', ?)",
                             Uuid::new_v4(), b->id, at(0)));
        ASSERT_TRUE(pool.run(execute,
                             "INSERT INTO block_comments (id, block_id, author_id, content, "
                             "created_at, updated_at) VALUES (?, ?, ?, X'00', ?, ?)",
                             Uuid::new_v4(), b->id, owner, at(0), at(0)));
        ASSERT_TRUE(
            pool.run(execute,
                     "INSERT INTO block_permissions (id, block_id, identity_id, permission, "
                     "created_at) VALUES (?, ?, ?, 'read', ?)",
                     Uuid::new_v4(), b->id, owner, at(0)));
        ASSERT_TRUE(pool.run(execute,
                             "INSERT INTO block_embeddings (block_id, embedding_id, text_hash, "
                             "updated_at) VALUES (?, ?, 'h', ?)",
                             b->id, "e-" + id, at(0)));
        ASSERT_TRUE(
            pool.run(execute,
                     "INSERT INTO block_links (id, source_block_id, target_kind, target_id, "
                     "link_kind, created_at) VALUES (?, ?, 'tag', 'x', 'tag', ?)",
                     Uuid::new_v4(), b->id, at(0)));
    }
    // A link held by the keeper that points at the removed block stays.
    ASSERT_TRUE(pool.run(execute,
                         "INSERT INTO block_links (id, source_block_id, target_kind, target_id, "
                         "link_kind, created_at) VALUES (?, ?, 'block', ?, 'block_ref', ?)",
                         Uuid::new_v4(), keeper.id, root.id, at(0)));

    ASSERT_TRUE(pool.run(remove_block, root.id));

    EXPECT_EQ(count("SELECT COUNT(*) FROM blocks"), 1);
    for (const char* table :
         {"block_versions", "block_comments", "block_permissions", "block_embeddings"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 1) << table;
    // Five links were made, four tags and one block reference; the three tags of the removed
    // blocks go, leaving 5 - 3 = 2.
    EXPECT_EQ(count("SELECT COUNT(*) FROM block_links"), 2) << "the keeper's two links";
    EXPECT_EQ(count("SELECT COUNT(*) FROM block_links WHERE target_kind = 'block'"), 1);
}

// Deeper than SQLite nests cascades (1,000 levels): the whole chain goes below the removed block,
// the part above it stays.
TEST_F(BlocksDb, RemovingADeepChainRemovesItWhole) {
    std::vector<Uuid> chain;
    {
        auto c = pool.acquire();
        ASSERT_TRUE(c);
        auto tx = Transaction::begin(**c);
        ASSERT_TRUE(tx);
        // Empty for the first block, which becomes the top of the chain; after that each block is
        // the parent of the next.
        std::optional<Uuid> parent;
        for (int i = 0; i < 1500; ++i) {
            Block b = make_block(note, parent, 1.0);
            ASSERT_TRUE(insert_block(**c, b));
            chain.push_back(b.id);
            parent = b.id;
        }
        ASSERT_TRUE(tx->commit());
    }
    // Takes away indexes 10 to 1499, that is 1,490 levels, and leaves the ten blocks 0 to 9.
    auto r = pool.run(remove_block, chain[10]);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(count("SELECT COUNT(*) FROM blocks"), 10);
    r = pool.run(remove_block, chain[0]);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(count("SELECT COUNT(*) FROM blocks"), 0);
}

// A loop of parents, which no route makes, still ends the removal.
TEST_F(BlocksDb, RemovingABlockInALoopOfParentsEnds) {
    Block a = add_block(std::nullopt, 1.0);
    Block b = add_block(a.id, 1.0);
    add_block(b.id, 1.0);
    // Closes the loop: a now hangs below b, which already hangs below a. The third block is a
    // branch off the loop and must go too.
    ASSERT_TRUE(
        pool.run(execute, "UPDATE blocks SET parent_block_id = ? WHERE id = ?", b.id, a.id));
    auto r = pool.run(remove_block, a.id);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(count("SELECT COUNT(*) FROM blocks"), 0);
}

TEST_F(BlocksDb, DeletingTheNoteRemovesItsBlocks) {
    add_block(add_block(std::nullopt, 1.0).id, 1.0);
    // Deletes with plain SQL instead of a storage function, so the schema itself has to clear the
    // blocks, nested ones included.
    ASSERT_TRUE(pool.run(execute, "DELETE FROM notes WHERE id = ?", note));
    EXPECT_EQ(count("SELECT COUNT(*) FROM blocks"), 0);
}

TEST_F(BlocksDb, StrictColumnsFailTheReadNamingTheColumn) {
    // set is a piece of SQL spliced into the UPDATE, since a column name cannot be a bound
    // parameter; column is the name the error has to carry.
    struct Case {
        const char* set;
        const char* column;
    } cases[] = {
        {"id = 'not-a-uuid'", "id"},       {"created_at = 'yesterday'", "created_at"},
        {"updated_at = 12", "updated_at"}, {"content = 'text, not bytes'", "content"},
        {"metadata = 'text'", "metadata"}, {"collapsed = 'yes'", "collapsed"},
        {"position = 'high'", "position"},
    };
    for (const auto& c : cases) {
        // Clears the previous case's damaged row, which would otherwise fail this listing with the
        // wrong column.
        ASSERT_TRUE(pool.run(execute, "DELETE FROM blocks"));
        Block good = add_block(std::nullopt, 1.0);
        Block bad = add_block(std::nullopt, 2.0);
        std::string sql =
            std::string("UPDATE blocks SET ") + c.set + " WHERE id = '" + bad.id.to_string() + "'";
        ASSERT_TRUE(pool.run(execute, sql)) << sql;
        auto list = pool.run(fetch_note_blocks, note);
        ASSERT_FALSE(list) << c.set << ": one bad row fails the whole list";
        EXPECT_TRUE(names_column(list.error(), c.column)) << c.set;
        // Once its id is overwritten the row can no longer be looked up by bad.id, so only the
        // listing can show that fault.
        if (std::string(c.column) != "id") {
            auto one = pool.run(fetch_block, bad.id);
            ASSERT_FALSE(one) << c.set;
            EXPECT_TRUE(names_column(one.error(), c.column));
        }
        EXPECT_TRUE(pool.run(fetch_block, good.id)) << "other rows still read";
    }
}

TEST_F(BlocksDb, TypeWordsAndBrokenParentsReadLeniently) {
    Block b = add_block(std::nullopt, 1.0);
    for (const char* word : {"Heading", "bullet", "", "TEXT"}) {
        ASSERT_TRUE(pool.run(execute, "UPDATE blocks SET block_type = ? WHERE id = ?", word, b.id));
        auto g = pool.run(fetch_block, b.id);
        ASSERT_TRUE(g) << g.error().display();
        EXPECT_EQ((*g)->block_type, BlockType::Text) << word;
    }
    // A known word is read as its own type, which shows that the Text results above came from the
    // fallback and not from an update that missed the row.
    ASSERT_TRUE(pool.run(execute, "UPDATE blocks SET block_type = 'embed' WHERE id = ?", b.id));
    EXPECT_EQ((**pool.run(fetch_block, b.id)).block_type, BlockType::Embed);

    // The value names no block, so foreign key checks would refuse the update.
    without_foreign_keys("UPDATE blocks SET parent_block_id = 'not-a-uuid' WHERE id = '" +
                         b.id.to_string() + "'");
    auto list = pool.run(fetch_note_blocks, note);
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_FALSE(list->front().parent_block_id) << "reads as a top-level block";
}

// The connection forms let a caller make "read the highest position, then append" atomic: inside
// an immediate transaction no two appends under one parent get the same position.
TEST_F(BlocksDb, AppendsInImmediateTransactionsGetDistinctPositions) {
    Block parent = add_block(std::nullopt, 1.0);
    constexpr int kThreads = 6, kEach = 8;
    std::vector<std::thread> threads;
    // Worker threads count failures here, because an ASSERT inside them would leave only the
    // lambda and not the test.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                auto c = pool.acquire();
                if (!c) {
                    ++failures;
                    continue;
                }
                // true asks for the write lock at the start. Without it two threads could both
                // read a maximum of, say, 3.0 and both try to write 4.0.
                auto tx = Transaction::begin(**c, true);
                if (!tx) {
                    ++failures;
                    continue;
                }
                auto m = fetch_max_child_position(**c, note, parent.id);
                // The first append finds 0.0 and writes 1.0. The 0.0 used when the read failed is
                // never stored, as the next line stops at !m.
                Block b = make_block(note, parent.id, m ? *m + 1.0 : 0.0);
                // Evaluated left to right, so commit runs only after a good insert; otherwise tx
                // goes out of scope uncommitted and rolls back.
                if (!m || !insert_block(**c, b) || !tx->commit()) ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);

    auto list = pool.run(fetch_note_blocks, note);
    ASSERT_TRUE(list);
    std::set<double> positions;
    for (const auto& b : *list)
        if (b.parent_block_id == parent.id) positions.insert(b.position);
    EXPECT_EQ(positions.size(), std::size_t(kThreads * kEach));
    // Six threads times eight appends make 48 positions from 1.0 up; a highest of 48.0 shows that
    // none was skipped.
    EXPECT_EQ(*positions.rbegin(), double(kThreads * kEach));
}

// A rolled-back sequence on one connection leaves nothing behind: the snapshot and the content
// change of an update go together or not at all.
TEST_F(BlocksDb, ConnectionFormsRollBackTogether) {
    Block b = add_block(std::nullopt, 1.0, "old");
    {
        auto c = pool.acquire();
        ASSERT_TRUE(c);
        // Declared after c, so it is destroyed first and the rollback happens while the connection
        // is still held.
        auto tx = Transaction::begin(**c, true);
        ASSERT_TRUE(tx);
        BlockVersion v{Uuid::new_v4(), b.id, b.block_type, b.content, b.metadata, at(5)};
        ASSERT_TRUE(insert_block_version(**c, v));
        ASSERT_TRUE(update_block_content(**c, b.id, kuv::platform::to_bytes("new"), std::nullopt,
                                         BlockType::Text));
        auto seen = fetch_block(**c, b.id);
        ASSERT_TRUE(seen);
        EXPECT_EQ((*seen)->content, kuv::platform::to_bytes("new")) << "own writes are visible";
        // No commit: the transaction ends here.
    }
    EXPECT_EQ((**pool.run(fetch_block, b.id)).content, kuv::platform::to_bytes("old"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM block_versions"), 0);
}
