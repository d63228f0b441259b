/*
 * Re-points a title's unresolved links to a page, and counts, lists and fetches note titles,
 * checking each against a database. The fixture makes one owner with a board, a note and a block,
 * and the tests hang links on that block and call the queries through the pool or on one
 * connection. Re-pointing is checked for the links it takes, for changing nothing on a clash, and
 * for joining a caller's transaction. The title test reuses the listed ids for the fetch by id.
 */
#include "kuv/storage/db/reconcile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include "kuv/storage/db/pages_board.hpp"
#include "note_rows.hpp"

using namespace kuv::storage;
using kuv::storage::testing::NoteRowsTest;

namespace {

// Each row needs the id of the one before it. The note's id is not kept, yet the note stays on
// `board` and counts in whatever is read from there.
class ReconcileDb : public NoteRowsTest {
  protected:
    void SetUp() override {
        NoteRowsTest::SetUp();
        owner = add_identity("owner");
        board = add_board(owner);
        block = add_block(add_note(board));
    }
    // (target_id, link_kind) of a link.
    std::pair<std::string, std::string> link(const Uuid& id) {
        std::string where = " FROM block_links WHERE id = '" + id.to_string() + "'";
        return {text_of("SELECT target_id" + where), text_of("SELECT link_kind" + where)};
    }
    Uuid owner, board, block;
};

}  // namespace

TEST_F(ReconcileDb, ResolvesOnlyTheIdentitysUnresolvedLinksWithTheExactTitle) {
    // No note with this id is made: re-pointing writes the id as given and does not need the page
    // to exist.
    Uuid page = Uuid::new_v4();
    Uuid second_block = add_block(add_note(add_board(owner, "journal")));
    Uuid foreign_block = add_block(add_note(add_board(add_identity("other"))));
    Uuid hit1 = add_link(block, "note", "my page", "page_ref_unresolved");
    Uuid hit2 = add_link(second_block, "note", "my page", "page_ref_unresolved");
    // From here on each link misses in one respect: letter case, a trailing space, the target
    // kind, the link kind, or the identity that owns the block.
    Uuid capital = add_link(block, "note", "My page", "page_ref_unresolved");
    Uuid spaced = add_link(block, "note", "my page ", "page_ref_unresolved");
    Uuid as_block = add_link(block, "block", "my page", "page_ref_unresolved");
    Uuid as_tag = add_link(block, "note", "my page", "tag");
    Uuid foreign = add_link(foreign_block, "note", "my page", "page_ref_unresolved");

    auto n = pool.run(resolve_page_refs, owner, "my page", page);
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(*n, 2u);
    for (const Uuid& id : {hit1, hit2})
        EXPECT_EQ(link(id), std::make_pair(page.to_string(), std::string("page_ref")));
    EXPECT_EQ(link(capital).first, "My page");
    EXPECT_EQ(link(spaced).first, "my page ");
    EXPECT_EQ(link(as_block).second, "page_ref_unresolved");
    EXPECT_EQ(link(as_tag).second, "tag");
    EXPECT_EQ(link(foreign),
              std::make_pair(std::string("my page"), std::string("page_ref_unresolved")));

    // The first call changed both the target and the kind of its links, so nothing fits the same
    // call any more: a count of 0, not an error.
    auto again = pool.run(resolve_page_refs, owner, "my page", page);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
}

TEST_F(ReconcileDb, AChangeThatWouldDuplicateALinkChangesNothing) {
    Uuid page = Uuid::new_v4();
    Uuid other_block = add_block(add_note(board));
    // This link clashes with nothing and could be re-pointed alone. It must keep its title as
    // well, which shows that a failure undoes the whole call and not just the clashing row.
    Uuid free_link = add_link(other_block, "note", "topic", "page_ref_unresolved");
    // Re-pointed, this link would equal the one added next in block, target kind, target and link
    // kind, which the UNIQUE constraint refuses.
    Uuid clash = add_link(block, "note", "topic", "page_ref_unresolved");
    add_link(block, "note", page.to_string(), "page_ref");  // already points at the page

    auto n = pool.run(resolve_page_refs, owner, "topic", page);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind(), StorageError::Kind::Database);
    EXPECT_NE(n.error().display().find("UNIQUE"), std::string::npos) << n.error().display();
    for (const Uuid& id : {free_link, clash})
        EXPECT_EQ(link(id),
                  std::make_pair(std::string("topic"), std::string("page_ref_unresolved")));
}

// What the page route needs: board, note and re-pointing in one transaction, so a failed
// re-pointing leaves no page note behind.
TEST_F(ReconcileDb, APageAndItsLinksCommitTogetherOrNotAtAll) {
    Uuid page_id = Uuid::new_v4();
    add_link(block, "note", "clash", "page_ref_unresolved");
    add_link(block, "note", page_id.to_string(), "page_ref");
    auto conn = pool.acquire();
    ASSERT_TRUE(conn);
    {
        auto tx = Transaction::begin(**conn, true);
        ASSERT_TRUE(tx);
        auto pages = find_or_create_pages_board(**conn, owner);
        ASSERT_TRUE(pages);
        Note page = make_note(pages->id);
        page.id = page_id;
        ASSERT_TRUE(insert_note(**conn, page));
        // Fails because the block already links to page_id. The scope then ends without a commit,
        // so the end of tx takes back the board and the note written above.
        ASSERT_FALSE(resolve_page_refs(**conn, owner, "clash", page_id));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE id = '" + page_id.to_string() + "'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM boards WHERE board_kind = 'pages'"), 0);
}

TEST_F(ReconcileDb, TitlesCoverEveryBoardKindNewestUpdateFirstAndAreReadByIdForTheirOwnerOnly) {
    auto titled = [&](const Uuid& on, std::optional<Bytes> title, const char* updated) {
        Note n = make_note(on);
        n.title = std::move(title);
        EXPECT_TRUE(pool.run(insert_note, n));
        EXPECT_TRUE(pool.run(execute, "UPDATE notes SET updated_at = ? WHERE id = ?",
                             std::string(updated), n.id));
        return n.id;
    };
    // The three times differ only below the second: .120001 is newest, then .120, then no
    // fraction. Comparing them as text gives the same order, since '+' sorts before both '.' and
    // the digits, so the uneven lengths do no harm.
    Uuid regular = titled(board, Bytes{1, 2}, "2024-05-17T10:00:00.120+00:00");
    Uuid page = titled(add_board(owner, "pages", -1), Bytes{}, "2024-05-17T10:00:00+00:00");
    Uuid day =
        titled(add_board(owner, "journal", -2), std::nullopt, "2024-05-17T10:00:00.120001+00:00");
    // Newest of all, so it would head the list if notes of other identities got in.
    Uuid others = titled(add_board(add_identity("other")), Bytes{3}, "2030-01-01T00:00:00+00:00");
    // The fixture's own note on `board` would join the list.
    ASSERT_TRUE(pool.run(execute, "DELETE FROM notes WHERE id NOT IN (?, ?, ?) AND board_id = ?",
                         regular, page, day, board));
    // A title that is not bytes reads as absent rather than failing the list.
    Uuid odd = titled(board, std::nullopt, "2024-01-01T00:00:00+00:00");
    ASSERT_TRUE(pool.run(execute, "UPDATE notes SET title = 'plain' WHERE id = ?", odd));

    auto count = pool.run(count_note_titles, owner);
    ASSERT_TRUE(count) << count.error().display();
    EXPECT_EQ(*count, 4);
    std::vector<ListedRow> listed;
    auto read = pool.run(list_note_titles, owner,
                         ListedSink([&](const ListedRow& row) { listed.push_back(row); }));
    ASSERT_TRUE(read) << read.error().display();
    std::vector<Uuid> ids;
    for (const auto& row : listed) ids.push_back(row.id);
    EXPECT_EQ(ids, (std::vector<Uuid>{day, regular, page, odd}));
    EXPECT_EQ(listed[1].bytes, 2);
    EXPECT_EQ(listed[3].bytes, 5);  // the odd title's five characters counted as it is stored

    // Another identity's note asked for by id is left out.
    ids.push_back(others);
    auto titles = pool.run(fetch_note_titles_by_id, owner, std::span<const Uuid>(ids));
    ASSERT_TRUE(titles) << titles.error().display();
    // The order of a fetch by id is not relied on: the rows are put in the order of `ids` before
    // they are compared by position.
    std::ranges::sort(*titles, [&](const NoteTitle& a, const NoteTitle& b) {
        return std::ranges::find(ids, a.id) < std::ranges::find(ids, b.id);
    });
    ASSERT_EQ(titles->size(), 4u);
    EXPECT_EQ((*titles)[0].id, day);
    EXPECT_FALSE((*titles)[0].title);
    EXPECT_EQ((*titles)[0].updated_at, "2024-05-17T10:00:00.120001+00:00");
    EXPECT_EQ((*titles)[1].id, regular);
    EXPECT_EQ((*titles)[1].title, (Bytes{1, 2}));
    EXPECT_EQ((*titles)[1].board_id, board);
    EXPECT_EQ((*titles)[2].id, page);
    // An empty title comes back as empty bytes, unlike the missing title of `day`, which comes
    // back as no value.
    EXPECT_EQ((*titles)[2].title, Bytes{});
    EXPECT_EQ((*titles)[3].id, odd);
    EXPECT_FALSE((*titles)[3].title);
}
