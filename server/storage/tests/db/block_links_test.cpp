/*
 * Covers the links a block holds to notes, blocks and tags, and the lookups that go the other way.
 * Links are written as a whole list per source block, so the tests look at what a replace leaves
 * behind: after success, after a failure halfway, and while other threads read. The remaining
 * tests follow links backwards from a target or tag to the source blocks, and check how damaged
 * rows are read. Most checks compare link ids, which are fresh for each link built.
 */
#include "kuv/storage/db/block_links.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "block_rows.hpp"

using namespace kuv::storage;
using kuv::storage::testing::BlockRowsTest;
using kuv::storage::testing::names_column;

namespace {

class BlockLinksDb : public BlockRowsTest {
  protected:
    // The base setup has to run first, since add_block places the block in the note created there.
    void SetUp() override {
        BlockRowsTest::SetUp();
        source = add_block(std::nullopt, 1.0);
    }
    static BlockLink link(TargetKind tk, std::string target, LinkKind lk, Timestamp t) {
        // The source field is deliberately wrong: replace_block_links uses its argument.
        return {Uuid::new_v4(), Uuid::new_v4(), tk, std::move(target), lk, t};
    }
    // Reads the table directly, so checks on a replace don't depend on another query of the group.
    // Rows come in id order, which is random with respect to the order they were written. A failed
    // read is recorded as a test failure and yields an empty list, so the caller carries on.
    std::vector<BlockLink> links_of(const Uuid& block_id) {
        auto r =
            pool.run(fetch_all, "SELECT * FROM block_links WHERE source_block_id = ? ORDER BY id",
                     block_link_from_row, block_id);
        EXPECT_TRUE(r) << r.error().display();
        return r ? *r : std::vector<BlockLink>{};
    }
    static std::set<Uuid> ids(const std::vector<BlockLink>& links) {
        std::set<Uuid> out;
        for (const auto& l : links) out.insert(l.id);
        return out;
    }
    Block source;
};

}  // namespace

TEST(LinkKindWords, EveryWordRoundTripsAndOthersReadAsTheFirst) {
    for (auto k : {TargetKind::Note, TargetKind::Block, TargetKind::Tag})
        EXPECT_EQ(target_kind_from_word(target_kind_word(k)), k);
    for (auto k : {LinkKind::PageRef, LinkKind::PageRefUnresolved, LinkKind::BlockRef,
                   LinkKind::BlockEmbed, LinkKind::Tag})
        EXPECT_EQ(link_kind_from_word(link_kind_word(k)), k);
    EXPECT_EQ(link_kind_word(LinkKind::PageRefUnresolved), "page_ref_unresolved");
    // Near misses in case, plural form and trailing space: words must match exactly, and anything
    // else falls back to the first kind without an error.
    for (const char* w : {"Block", "", "notes", "tag "})
        EXPECT_EQ(target_kind_from_word(w), TargetKind::Note) << w;
    for (const char* w : {"Tag", "", "block-ref", "embed"})
        EXPECT_EQ(link_kind_from_word(w), LinkKind::PageRef) << w;
}

TEST_F(BlockLinksDb, ReplaceStoresTheListUnderTheSourceAndReplacesItWhole) {
    std::vector<BlockLink> first{
        link(TargetKind::Note, Uuid::new_v4().to_string(), LinkKind::PageRef, at(1)),
        link(TargetKind::Tag, "work", LinkKind::Tag, at(1)),
        link(TargetKind::Note, "Some Title", LinkKind::PageRefUnresolved, at(1)),
    };
    ASSERT_TRUE(pool.run(replace_block_links, source.id, first));
    auto stored = links_of(source.id);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(ids(stored), ids(first));
    for (const auto& s : stored) {
        EXPECT_EQ(s.source_block_id, source.id);
        // Stored rows are sorted by id while first is in the order it was built, so the two are
        // paired by id and not by position.
        auto want = std::find_if(first.begin(), first.end(), [&](auto& f) { return f.id == s.id; });
        EXPECT_EQ(s.target_kind, want->target_kind);
        EXPECT_EQ(s.target_id, want->target_id);
        EXPECT_EQ(s.link_kind, want->link_kind);
        EXPECT_EQ(s.created_at, at(1));
    }

    // Shares no link with the first list, so a replace that merely added links would leave four
    // rows instead of one.
    std::vector<BlockLink> second{link(TargetKind::Block, "b", LinkKind::BlockEmbed, at(2))};
    ASSERT_TRUE(pool.run(replace_block_links, source.id, second));
    EXPECT_EQ(ids(links_of(source.id)), ids(second));

    ASSERT_TRUE(pool.run(replace_block_links, source.id, std::vector<BlockLink>{}));
    EXPECT_TRUE(links_of(source.id).empty()) << "an empty list removes every link";
}

TEST_F(BlockLinksDb, AFailedReplaceKeepsThePreviousLinks) {
    std::vector<BlockLink> before{link(TargetKind::Tag, "a", LinkKind::Tag, at(1)),
                                  link(TargetKind::Tag, "b", LinkKind::Tag, at(1))};
    ASSERT_TRUE(pool.run(replace_block_links, source.id, before));

    // The two links have different ids; it is the repeated triple that the table refuses. The
    // first of them is acceptable by itself, so this replace fails partway, and whatever it had
    // already changed must be undone for the check on before to hold.
    std::vector<BlockLink> repeated{link(TargetKind::Tag, "c", LinkKind::Tag, at(2)),
                                    link(TargetKind::Tag, "c", LinkKind::Tag, at(2))};
    auto r = pool.run(replace_block_links, source.id, repeated);
    ASSERT_FALSE(r) << "the same (target kind, target id, link kind) twice";
    EXPECT_EQ(r.error().kind(), StorageError::Kind::Database);
    EXPECT_EQ(ids(links_of(source.id)), ids(before));

    // The same target under another link kind is a different link.
    std::vector<BlockLink> kinds{link(TargetKind::Tag, "c", LinkKind::Tag, at(3)),
                                 link(TargetKind::Tag, "c", LinkKind::PageRef, at(3))};
    EXPECT_TRUE(pool.run(replace_block_links, source.id, kinds));

    auto missing = pool.run(replace_block_links, Uuid::new_v4(), before);
    EXPECT_FALSE(missing) << "a source block that does not exist";
    // The two links still there are those of kinds; the failed call named another source and must
    // not touch this one.
    EXPECT_EQ(links_of(source.id).size(), 2u);

    // The connection went back to the pool with no transaction left open.
    EXPECT_TRUE(pool.run(replace_block_links, source.id, before));
}

TEST_F(BlockLinksDb, ReadersSeeTheOldSetOrTheNewOneNeverAMix) {
    constexpr int kLinks = 5;
    // Puts the round into each target, so a link shows which write it came from: round 203 gives
    // "t203-0" to "t203-4".
    auto make_set = [&](int round) {
        std::vector<BlockLink> v;
        for (int i = 0; i < kLinks; ++i)
            v.push_back(link(TargetKind::Tag, "t" + std::to_string(round) + "-" + std::to_string(i),
                             LinkKind::Tag, at(round)));
        return v;
    };
    // Stored before any thread starts, so that an empty read counts as a fault and not as the
    // state before the first write.
    ASSERT_TRUE(pool.run(replace_block_links, source.id, make_set(0)));

    std::atomic<bool> stop{false};
    std::atomic<int> bad_reads{0}, failed_writes{0};
    std::vector<std::thread> writers;
    // Writer w uses rounds w * 100 + 1 to w * 100 + 15, that is 1-15, 101-115 and 201-215. No two
    // writes share a round, so links from different writes can't be mistaken for one set.
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            for (int i = 1; i <= 15; ++i)
                if (!pool.run(replace_block_links, source.id, make_set(w * 100 + i)))
                    ++failed_writes;
        });
    std::thread reader([&] {
        while (!stop) {
            auto r = pool.run(fetch_all, "SELECT * FROM block_links WHERE source_block_id = ?",
                              block_link_from_row, source.id);
            if (!r) continue;  // a busy read is no evidence either way
            std::set<std::string> rounds;
            // Cuts "t203-4" down to "t203", leaving one entry per write that contributed links.
            for (const auto& l : *r) rounds.insert(l.target_id.substr(0, l.target_id.find('-')));
            // A wrong size catches a set that is partly deleted or partly inserted; more than one
            // round catches five links drawn from different writes.
            if (r->size() != kLinks || rounds.size() != 1) ++bad_reads;
        }
    });
    for (auto& t : writers) t.join();
    // Set after the writers are joined, so the reader overlaps all their work, and before the
    // reader's join, which would otherwise wait forever.
    stop = true;
    reader.join();
    // Three writers compete for the same source block, so a write that finds the database busy has
    // to wait its turn and not report an error.
    EXPECT_EQ(failed_writes.load(), 0);
    EXPECT_EQ(bad_reads.load(), 0);
    EXPECT_EQ(links_of(source.id).size(), std::size_t(kLinks));
}

TEST_F(BlockLinksDb, BacklinksMatchTargetKindAndIdOldestFirst) {
    Block target = add_block(std::nullopt, 2.0);
    Block other = add_block(std::nullopt, 3.0);
    std::string tid = target.id.to_string();
    // The tag and note links carry the same id text but an earlier time. If the lookup ignored the
    // target kind, they would appear ahead of the real backlink.
    ASSERT_TRUE(
        pool.run(replace_block_links, other.id,
                 std::vector<BlockLink>{link(TargetKind::Block, tid, LinkKind::BlockRef, at(20)),
                                        link(TargetKind::Tag, tid, LinkKind::Tag, at(1)),
                                        link(TargetKind::Note, tid, LinkKind::PageRef, at(1))}));
    // Written after the links of other but dated earlier, so the expected order comes from
    // created_at and not from insertion.
    ASSERT_TRUE(
        pool.run(replace_block_links, source.id,
                 std::vector<BlockLink>{
                     link(TargetKind::Block, tid, LinkKind::BlockEmbed, at(10)),
                     link(TargetKind::Note, note.to_string(), LinkKind::PageRef, at(5)),
                     link(TargetKind::Note, "My Page", LinkKind::PageRefUnresolved, at(4))}));

    // Each link as it is read, and as many as asked for.
    auto read = [&](auto for_each, const Uuid& id, std::size_t most = 99) {
        std::vector<Backlink> out;
        auto r = pool.run([&](Connection& c) {
            return for_each(c, id, [&](Backlink&& b) {
                out.push_back(std::move(b));
                // The return value says whether to go on. With most = 1 the first link makes the
                // size 1, 1 < 1 is false, and the read ends there; the default of 99 is above any
                // number of links here.
                return out.size() < most;
            });
        });
        // Both branches name the full Result type because a plain vector and std::unexpected have
        // no common type for the conditional.
        return r ? Result<std::vector<Backlink>>(std::move(out))
                 : Result<std::vector<Backlink>>(std::unexpected(r.error()));
    };
    auto back = read(for_each_block_backlink, target.id);
    ASSERT_TRUE(back) << back.error().display();
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ(back->at(0).source_block_id, source.id);
    EXPECT_EQ(back->at(0).source_note_id, note);
    EXPECT_EQ(back->at(0).link_kind, LinkKind::BlockEmbed);
    EXPECT_EQ(back->at(1).source_block_id, other.id);
    auto first = read(for_each_block_backlink, target.id, 1);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u) << "false stops the read";
    EXPECT_EQ(first->at(0).source_block_id, source.id);

    auto note_back = read(for_each_note_backlink, note);
    ASSERT_TRUE(note_back);
    ASSERT_EQ(note_back->size(), 1u) << "the unresolved title is not a backlink";
    EXPECT_EQ(note_back->at(0).source_block_id, source.id);

    // The source block has outgoing links but nothing points at it, which is an empty success and
    // not an error.
    auto none = read(for_each_block_backlink, source.id);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(BlockLinksDb, UnknownKindWordsReadLenientlyOtherColumnsStrictly) {
    ASSERT_TRUE(
        pool.run(replace_block_links, source.id,
                 std::vector<BlockLink>{link(TargetKind::Block, "x", LinkKind::BlockRef, at(1))}));
    ASSERT_TRUE(
        pool.run(execute, "UPDATE block_links SET target_kind = 'Widget', link_kind = 'zap'"));
    auto got = links_of(source.id);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].target_kind, TargetKind::Note);
    EXPECT_EQ(got[0].link_kind, LinkKind::PageRef);

    // Restores the target so that the cases below start from a readable row. link_kind stays
    // 'zap', which does no harm because unknown words are accepted.
    ASSERT_TRUE(pool.run(execute, "UPDATE block_links SET target_kind = 'note', target_id = ?",
                         note.to_string()));
    // X'6869' is a blob literal: SQLite stores it as bytes even in a text column, so the strict
    // read of target_id meets the wrong type.
    struct Case {
        const char* set;
        const char* column;
    } cases[] = {
        {"created_at = 'then'", "created_at"},
        {"source_block_id = 'nope'", "source_block_id"},
        {"target_id = X'6869'", "target_id"},
    };
    for (const auto& c : cases) {
        without_foreign_keys(std::string("UPDATE block_links SET ") + c.set);
        auto r = pool.run(fetch_all, "SELECT * FROM block_links", block_link_from_row);
        ASSERT_FALSE(r) << c.set;
        EXPECT_TRUE(names_column(r.error(), c.column));
        // Swaps the damaged row for a sound one, so each case has a single bad column and the
        // error can name no other.
        without_foreign_keys("DELETE FROM block_links");
        ASSERT_TRUE(
            pool.run(execute,
                     "INSERT INTO block_links (id, source_block_id, target_kind, target_id, "
                     "link_kind, created_at) VALUES (?, ?, 'note', ?, 'page_ref', ?)",
                     Uuid::new_v4(), source.id, note.to_string(), at(1)));
    }
}

TEST_F(BlockLinksDb, TagSourcesAreDistinctAndConfinedToTheIdentitysBoards) {
    Block second = add_block(std::nullopt, 2.0);
    Uuid stranger = Uuid::new_v4();
    Block foreign = add_block_in(add_note(add_board(stranger)), std::nullopt, 1.0);
    // One block reaches "work" through two link kinds, which the table allows, so the query has to
    // fold them into one result. The "Work" link is there for the exact-case check.
    ASSERT_TRUE(
        pool.run(replace_block_links, source.id,
                 std::vector<BlockLink>{link(TargetKind::Tag, "work", LinkKind::Tag, at(1)),
                                        link(TargetKind::Tag, "work", LinkKind::PageRef, at(1)),
                                        link(TargetKind::Tag, "Work", LinkKind::Tag, at(1))}));
    ASSERT_TRUE(
        pool.run(replace_block_links, second.id,
                 std::vector<BlockLink>{link(TargetKind::Tag, "work", LinkKind::Tag, at(1))}));
    ASSERT_TRUE(
        pool.run(replace_block_links, foreign.id,
                 std::vector<BlockLink>{link(TargetKind::Tag, "work", LinkKind::Tag, at(1))}));
    // The target text and link kind both fit the tag, but the target kind is Note, so this block
    // must stay out of the result.
    Block note_target = add_block(std::nullopt, 3.0);
    ASSERT_TRUE(
        pool.run(replace_block_links, note_target.id,
                 std::vector<BlockLink>{link(TargetKind::Note, "work", LinkKind::Tag, at(1))}));

    auto mine = pool.run(fetch_tag_source_block_ids, "work", owner);
    ASSERT_TRUE(mine) << mine.error().display();
    // Comparing as sets leaves the order open; the size check that follows is what would expose a
    // repeated block.
    EXPECT_EQ(std::set<Uuid>(mine->begin(), mine->end()), (std::set<Uuid>{source.id, second.id}));
    EXPECT_EQ(mine->size(), 2u) << "each block once";

    auto theirs = pool.run(fetch_tag_source_block_ids, "work", stranger);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(*theirs, std::vector<Uuid>{foreign.id});

    auto exact = pool.run(fetch_tag_source_block_ids, "WORK", owner);
    ASSERT_TRUE(exact);
    EXPECT_TRUE(exact->empty()) << "tag names compare exactly";
}
