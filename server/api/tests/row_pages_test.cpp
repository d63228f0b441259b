#include "kuv/api/ops/row_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "kuv/storage/query.hpp"
#include "note_rows.hpp"

using namespace kuv::storage;
using kuv::api::ApiError;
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
// Rows of 1000 bytes in a page.
constexpr std::size_t kSmall = (kPage + 1000 + Pages::kRowBytes - 1) / (1000 + Pages::kRowBytes);
// Empty rows in a page: each takes its record.
constexpr std::size_t kEmpty = (kPage + Pages::kRowBytes - 1) / Pages::kRowBytes;

// Rows of the given sizes listed in order, read back by a fetch that gives them in reverse and
// leaves out the rows in `gone`, recording the ids each read asked for; `filtered` rows are left
// out by the list's filter, and `refused` fails the list's check.
struct Listed {
    explicit Listed(const std::vector<std::size_t>& sizes) {
        for (std::size_t bytes : sizes) {
            rows.push_back({Uuid::new_v4(), bytes});
            listed.push_back({rows.back().id, static_cast<std::int64_t>(bytes)});
        }
    }
    Pages::Source source() {
        Pages::Source s;
        s.check = [this](Connection&) -> ApiResult<void> {
            ++checks;
            if (refused) return std::unexpected(ApiError::unauthorized());
            return {};
        };
        s.fetch = [this](Connection&, std::span<const Uuid> ids, const ListedRow&,
                         const ListedRow*) -> ApiResult<Pages::Rows> {
            reads.emplace_back(ids.begin(), ids.end());
            std::vector<FakeRow> out;
            for (const auto& row : rows)
                if (std::ranges::find(ids, row.id) != ids.end() && !gone.contains(row.id))
                    out.insert(out.begin(), row);
            return kuv::api::ops::in_listed_order<FakeRow>(ids, std::move(out));
        };
        s.filter = [this](Connection&, std::span<std::optional<FakeRow>> page) -> ApiResult<void> {
            for (auto& row : page)
                if (row && filtered.contains(row->id)) row.reset();
            return {};
        };
        s.payload = [](const FakeRow& r) { return r.bytes; };
        return s;
    }
    // The first `n` rows as the first read keeps them, the rest listed.
    Pages kept(Pool& pool, std::size_t n = 0) {
        Pages::Rows first(rows.begin(), rows.begin() + n);
        auto rest = Pages::listing();
        for (std::size_t i = n; i < listed.size(); ++i) rest.add(listed[i]);
        return Pages(pool, source(), std::move(first), std::move(rest));
    }
    std::vector<FakeRow> rows;
    std::vector<ListedRow> listed;
    std::set<Uuid> gone, filtered;
    bool refused = false;
    int checks = 0;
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
        {"small rows",
         std::vector<std::size_t>(200, 1000),
         {kSmall, kSmall, kSmall, 200 - 3 * kSmall}},
        {"rows larger than a page", {3 * kPage, 2 * kPage, 1}, {1, 1, 1}},
        {"a few large rows among small ones",
         {kPage / 4, kPage / 4, kPage, 10, kPage / 2, kPage / 2, 10},
         {3, 3, 1}},
        {"empty rows, each its record's bytes",
         std::vector<std::size_t>(2 * kEmpty + 5, 0),
         {kEmpty, kEmpty, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Listed list(c.sizes);
        Pages pages = list.kept(pool);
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

// Rows come back in list order whatever order the fetch gives them; a row gone since reads as
// none, the others are unchanged; a page is not read twice.
TEST_F(RowPagesTest, RowsComeInListOrderAndThoseGoneSinceReadAsNone) {
    Listed list(std::vector<std::size_t>(300, 1000));
    list.gone.insert(list.rows[5].id);
    list.gone.insert(list.rows[150].id);
    Pages pages = list.kept(pool);
    {
        auto conn = pool.acquire();
        ASSERT_TRUE(conn);
        ASSERT_TRUE(pages.read_first_page(**conn));
    }
    EXPECT_EQ(list.reads.size(), 1u);
    EXPECT_EQ(list.checks, 0) << "the first page is checked by the read that listed it";
    EXPECT_EQ(pages.listed_bytes(), 300u * 1000);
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
    const std::size_t reads = (300 + kSmall - 1) / kSmall;  // the first with the listing
    EXPECT_EQ(list.reads.size(), reads);
    EXPECT_EQ(list.checks, static_cast<int>(reads - 1));
    EXPECT_FALSE(pages.row(3)) << "a page already read is not read again";
}

// Rows kept from the first read are handed out as read, their first page as checked by that
// read; a later slice of them handed out at once is of that view too, and one handed out later is
// checked and filtered again at its turn; the listed rows are read, and checked, a page at a time.
// Once the check fails (the caller's access gone), no page is handed out, nor once the answer must
// stop (its caller's credential gone), checked before each page with no read.
TEST_F(RowPagesTest, KeptRowsPastTheFirstPageAreCheckedAgainOnceTimeHasPassed) {
    Listed list(std::vector<std::size_t>(300, 1000));
    Pages pages = list.kept(pool, 200);
    list.filtered.insert(list.rows[10].id);   // in the first page: it stands
    list.filtered.insert(list.rows[80].id);   // in a slice handed out at once: it stands
    list.filtered.insert(list.rows[150].id);  // in a slice handed out later
    list.filtered.insert(list.rows[290].id);  // listed
    for (std::size_t i = 0; i < 100; ++i) {
        auto row = pages.row(i);
        ASSERT_TRUE(row) << i;
        EXPECT_NE(*row, nullptr) << i;
    }
    EXPECT_EQ(list.checks, 0) << "rows handed out at once are the first read's view";
    std::this_thread::sleep_for(Pages::kRecheckAfter);
    for (std::size_t i = 100; i < 240; ++i) {
        auto row = pages.row(i);
        ASSERT_TRUE(row) << i;
        EXPECT_EQ(*row == nullptr, i == 150) << i;
    }
    EXPECT_EQ(list.reads.size(), 1u) << "only the listed rows are read again";
    static_assert(200 + kSmall < 280 && 280 + 10 < 200 + 2 * kSmall);
    list.refused = true;
    auto refused = pages.row(280);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Unauthorized);
    list.refused = false;
    auto again = pages.row(280);
    ASSERT_TRUE(again) << "a page that failed is read again when asked again";
    EXPECT_NE(*again, nullptr);
    auto filtered = pages.row(290);
    ASSERT_TRUE(filtered);
    EXPECT_EQ(*filtered, nullptr);
}

TEST_F(RowPagesTest, NoRowIsHandedOutOnceTheAnswerMustStop) {
    Listed list(std::vector<std::size_t>(300, 1000));
    bool stopped = false;
    auto source = list.source();
    source.stop = [&]() -> ApiResult<void> {
        if (stopped) return std::unexpected(ApiError::unauthorized());
        return {};
    };
    Pages::Rows kept(list.rows.begin(), list.rows.begin() + 100);
    auto rest = Pages::listing();
    for (std::size_t i = 100; i < 300; ++i) rest.add(list.listed[i]);
    Pages pages(pool, std::move(source), std::move(kept), std::move(rest));
    ASSERT_TRUE(pages.row(0));
    stopped = true;
    auto same_page = pages.row(1);
    ASSERT_FALSE(same_page) << "a row of the page handed out";
    EXPECT_EQ(same_page.error().kind(), ApiError::Kind::Unauthorized);
    auto next_kept = pages.row(kSmall);
    ASSERT_FALSE(next_kept) << "a later slice of the kept rows";
    auto listed = pages.row(150);
    ASSERT_FALSE(listed) << "a listed page";
    EXPECT_EQ(listed.error().kind(), ApiError::Kind::Unauthorized);
    EXPECT_TRUE(list.reads.empty());
}

// What a listed list keeps at once: its ids and its pages' first rows, and its largest page or
// the rows its first read kept where those are more (they are given back before a later page).
TEST_F(RowPagesTest, AListKeepsItsIdsAndTheLargerOfItsKeptRowsAndLargestPage) {
    constexpr std::size_t kRow = Pages::kRowBytes;
    constexpr std::size_t kStart = sizeof(Pages::Listing::Start);
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;  // listed rows' bytes
        std::size_t kept;                // bytes of the rows kept
        std::size_t bytes;
    } cases[] = {
        {"a short list, all one page", {100, 100, 100}, 0, 3 * 16 + kStart + 300 + 3 * kRow},
        {"small rows over several pages", std::vector<std::size_t>(3 * kSmall, 1000), 0,
         3 * kSmall * 16 + 3 * kStart + kSmall * (1000 + kRow)},
        {"one very large row: the page it ends",
         {1000, 3'000'000, 1000},
         0,
         3 * 16 + 2 * kStart + 3'001'000 + 2 * kRow},
        {"kept rows more than any later page", {100, 100}, 700'000, 2 * 16 + kStart + 700'000},
        {"kept rows less than the largest later page",
         {3'000'000},
         700'000,
         16 + kStart + 3'000'000 + kRow},
        {"all rows kept", {}, 700'000, 700'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto listed = Pages::listing();
        for (std::size_t bytes : c.sizes)
            listed.add({Uuid::new_v4(), static_cast<std::int64_t>(bytes)});
        EXPECT_EQ(Pages::bytes_for(listed, c.kept), c.bytes);
    }
}
