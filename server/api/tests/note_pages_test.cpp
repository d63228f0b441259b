#include "kuv/api/ops/note_pages.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/query.hpp"
#include "note_rows.hpp"

using namespace kuv::storage;
using kuv::api::ops::NotePages;
using kuv::storage::testing::NoteRowsTest;

namespace {

class NotePagesTest : public NoteRowsTest {
  protected:
    void SetUp() override {
        NoteRowsTest::SetUp();
        board = add_board(add_identity("owner"));
        // One transaction: 600 commits would take seconds.
        ASSERT_TRUE(pool.run([&](Connection& c) -> Result<void> {
            auto tx = Transaction::begin(c);
            if (!tx) return std::unexpected(tx.error());
            for (int i = 0; i < 600; ++i) {
                Note n = make_note(board, i);
                if (auto r = insert_note(c, n); !r) return r;
                ids.push_back(n.id);
            }
            return tx->commit();
        }));
    }
    Uuid board;
    std::vector<Uuid> ids;
};

}  // namespace

// What an answer keeps shrinks as it is written: each page's ids go once its rows are read, the
// first page's already in the listing's own read. A note deleted meanwhile reads as none.
TEST_F(NotePagesTest, EachPagesIdsAreGivenBackOnceItsRowsAreRead) {
    NotePages pages(pool, {});
    pages.reserve(ids.size());
    for (const auto& id : ids) pages.add(id);
    const std::size_t page_bytes = NotePages::page_bytes();
    EXPECT_EQ(pages.bytes(), 3 * page_bytes);
    EXPECT_EQ(NotePages::bytes_for(ids.size()), 3 * page_bytes);
    {
        auto conn = pool.acquire();
        ASSERT_TRUE(conn);
        ASSERT_TRUE(pages.read_first_page(**conn));
    }
    EXPECT_EQ(pages.bytes(), 2 * page_bytes);
    ASSERT_TRUE(pool.run(execute, "DELETE FROM notes WHERE id = ?", ids[555]));

    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto row = pages.row(i);
        ASSERT_TRUE(row) << i << ": " << row.error().reason();
        if (i == 555) {
            EXPECT_EQ(*row, nullptr);
            continue;
        }
        ASSERT_NE(*row, nullptr) << i;
        EXPECT_EQ((*row)->id, ids[i]);
        if (i == NotePages::kPage) EXPECT_EQ(pages.bytes(), page_bytes);
    }
    EXPECT_EQ(pages.bytes(), 0u);
    // Rows come in order: an earlier page's ids are gone.
    EXPECT_FALSE(pages.row(3));
    EXPECT_TRUE(pages.row(599));
}

// Rows kept from the listing's own read come first and take no read of their own: each counts
// until the next row is asked for, then it is given back; the ids after them are read a page at
// a time, a note deleted since reading as none.
TEST_F(NotePagesTest, KeptRowsComeFirstAndAreGivenBackAsTheirRecordsAreMade) {
    constexpr std::size_t kKept = 100;
    NotePages pages(pool, {}, board);
    std::vector<std::size_t> kept_bytes;
    auto read = pool.run([&](Connection& c) {
        return for_each_board_note_then_id(
            c, board,
            [&](Note& n) {
                if (pages.size() == kKept) return false;
                kept_bytes.push_back(NotePages::row_bytes(n));
                pages.keep_row(std::move(n));
                return true;
            },
            [&](const Uuid& id, const NotePlace& place) { pages.add(id, place); });
    });
    ASSERT_TRUE(read) << read.error().display();
    ASSERT_EQ(pages.size(), ids.size());
    const std::size_t page_bytes = NotePages::page_bytes();
    std::size_t held = 0;
    for (auto b : kept_bytes) held += b;
    EXPECT_GT(held, kKept * sizeof(Note));
    EXPECT_EQ(pages.bytes(), held + 2 * page_bytes);  // 500 ids: two pages
    {
        auto conn = pool.acquire();
        ASSERT_TRUE(conn);
        ASSERT_TRUE(pages.read_first_page(**conn));  // the kept rows are the first page
    }
    EXPECT_EQ(pages.bytes(), held + 2 * page_bytes);
    ASSERT_TRUE(pool.run(execute, "DELETE FROM notes WHERE id = ?", ids[400]));

    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto row = pages.row(i);
        ASSERT_TRUE(row) << i << ": " << row.error().reason();
        if (i == 400) {
            EXPECT_EQ(*row, nullptr);
            continue;
        }
        ASSERT_NE(*row, nullptr) << i;
        EXPECT_EQ((*row)->id, ids[i]);
        if (i > 0 && i < kKept) {
            held -= kept_bytes[i - 1];
            EXPECT_EQ(pages.bytes(), held + 2 * page_bytes) << i;
        }
        if (i == kKept) EXPECT_EQ(pages.bytes(), page_bytes);
    }
    EXPECT_EQ(pages.bytes(), 0u);
    EXPECT_FALSE(pages.row(3));  // a kept row, given back
}
