#include "kuv/api/ops/row_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "kuv/storage/query.hpp"
#include "note_rows.hpp"

using namespace kuv::storage;
using kuv::api::ApiResult;
using kuv::api::ops::RowPages;
using kuv::storage::testing::NoteRowsTest;

namespace {

struct FakeRow {
    Uuid id;
    std::size_t bytes = 0;
};

using Pages = RowPages<FakeRow>;
constexpr std::size_t kPage = Pages::kPageBytes;

// Rows of the given sizes listed in order, read back by a page reader that gives them in reverse
// and leaves out the rows in `gone`, recording the ids each read asked for.
struct Listed {
    explicit Listed(const std::vector<std::size_t>& sizes) {
        for (std::size_t bytes : sizes) {
            rows.push_back({Uuid::new_v4(), bytes});
            listed.push_back({rows.back().id, static_cast<std::int64_t>(bytes)});
        }
    }
    Pages::ReadPage reader() {
        return [this](Connection&, std::span<const Uuid> ids) -> ApiResult<std::vector<FakeRow>> {
            reads.emplace_back(ids.begin(), ids.end());
            std::vector<FakeRow> out;
            for (const auto& row : rows)
                if (std::ranges::find(ids, row.id) != ids.end() && !gone.contains(row.id))
                    out.insert(out.begin(), row);
            return out;
        };
    }
    std::vector<FakeRow> rows;
    std::vector<ListedRow> listed;
    std::map<Uuid, bool> gone;
    std::vector<std::vector<Uuid>> reads;
};

class RowPagesTest : public NoteRowsTest {};

}  // namespace

// A page ends once its rows' bytes reach about one piece of text: many small rows make one page,
// a few large ones another, and a row larger than a page alone is a page of its own.
TEST_F(RowPagesTest, APageEndsOnceItsRowsReachAPiecesBytes) {
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;
        std::vector<std::size_t> pages;  // rows per read
    } cases[] = {
        {"small rows", std::vector<std::size_t>(200, 1000), {61, 61, 61, 17}},
        {"rows larger than a page", {3 * kPage, 2 * kPage, 1}, {1, 1, 1}},
        {"a few large rows among small ones",
         {kPage / 4, kPage / 4, kPage, 10, kPage / 2, kPage / 2, 10},
         {3, 3, 1}},
        {"empty rows, each its record's bytes",
         std::vector<std::size_t>(800, 0),
         {kPage / Pages::kRowBytes + 1, 800 - kPage / Pages::kRowBytes - 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Listed list(c.sizes);
        Pages pages(pool, list.listed, list.reader());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            auto row = pages.row(i);
            ASSERT_TRUE(row);
            ASSERT_NE(*row, nullptr);
            EXPECT_EQ((*row)->id, list.rows[i].id) << i;
        }
        std::vector<std::size_t> got;
        for (const auto& read : list.reads) got.push_back(read.size());
        EXPECT_EQ(got, c.pages);
    }
}

// Rows come back in list order whatever order the page reader gives them; a row gone since reads
// as none, the others are unchanged, and what the pages keep is the ids and the page read last.
TEST_F(RowPagesTest, RowsComeInListOrderAndThoseGoneSinceReadAsNone) {
    Listed list(std::vector<std::size_t>(300, 1000));
    list.gone[list.rows[5].id] = true;
    list.gone[list.rows[150].id] = true;
    Pages pages(pool, list.listed, list.reader());
    {
        auto conn = pool.acquire();
        ASSERT_TRUE(conn);
        ASSERT_TRUE(pages.read_first_page(**conn));
    }
    EXPECT_EQ(list.reads.size(), 1u);
    EXPECT_EQ(pages.bytes(), 300 * sizeof(ListedRow) + 61 * (1000 + Pages::kRowBytes));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto row = pages.row(i);
        ASSERT_TRUE(row) << i;
        if (i == 5 || i == 150) {
            EXPECT_EQ(*row, nullptr) << i;
        } else {
            ASSERT_NE(*row, nullptr) << i;
            EXPECT_EQ((*row)->id, list.rows[i].id) << i;
        }
    }
    EXPECT_EQ(list.reads.size(), 5u);  // 61 rows a page, the first read with the listing
    EXPECT_FALSE(pages.row(3)) << "a page already read is not read again";
}

// What a list is admitted for before its ids are read: the ids, and its largest page at most.
TEST_F(RowPagesTest, AListIsAdmittedForItsIdsAndItsLargestPage) {
    struct Case {
        const char* what;
        ListSize size;
        std::size_t bytes;
    } cases[] = {
        {"a short list, all one page",
         {3, 300, 100},
         3 * sizeof(ListedRow) + 300 + 3 * Pages::kRowBytes},
        {"a long list of small rows",
         {10000, 10'000'000, 1000},
         10000 * sizeof(ListedRow) + kPage + 1000 +
             (kPage / Pages::kRowBytes + 1) * Pages::kRowBytes},
        {"one very large row",
         {2, 3'000'000, 2'999'000},
         2 * sizeof(ListedRow) + 3'000'000 + 2 * Pages::kRowBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Pages::bytes_for(c.size), c.bytes);
    }
}
