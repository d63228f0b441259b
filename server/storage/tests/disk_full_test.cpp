#include "kuv/storage/disk_full.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/storage/connection.hpp"
#include "test_db.hpp"

using namespace kuv::storage;

namespace {

using std::chrono::milliseconds;

// A write at a time (ms from the start of the case): refused for want of room, or fitted.
struct Write {
    int at_ms;
    bool fits;
};
constexpr bool kFits = true, kRefused = false;

}  // namespace

// The log gets the state changes only: "disk full" at the first refused write, and "room again"
// with the number refused between once writes have fitted for the settle time (1 s here) with
// none refused; a write that fits between refused ones, as small ones do on a nearly full disk,
// is no new state. The settle time is judged as writes come.
TEST(DiskFullWatch, StateLinesComeOncePerSpellAndAFitBetweenRefusalsIsNoNewState) {
    struct Case {
        std::string_view name;
        std::vector<Write> writes;
        std::vector<std::string> lines;  // "full", or "room N" with the number refused
        bool full_at_end;
    };
    const Case cases[] = {
        {"writes with room log nothing", {{0, kFits}, {5000, kFits}}, {}, false},
        {"refusals alone are one line",
         {{0, kRefused}, {1, kRefused}, {9000, kRefused}},
         {"full"},
         true},
        {"refusals, then fits for the settle time",
         {{0, kRefused}, {10, kRefused}, {20, kFits}, {1019, kFits}, {1020, kFits}, {1030, kFits}},
         {"full", "room 2"},
         false},
        // The run that flapped: each small write that fitted turned the state back.
        {"fits between refusals are no new state",
         {{0, kRefused},
          {10, kFits},
          {20, kRefused},
          {30, kFits},
          {40, kRefused},
          {50, kFits},
          {1049, kFits},
          {1050, kFits}},
         {"full", "room 3"},
         false},
        {"a refusal inside the settle time starts it again",
         {{0, kRefused},
          {100, kFits},
          {1000, kFits},
          {1050, kRefused},
          {1200, kFits},
          {2199, kFits},
          {2200, kFits}},
         {"full", "room 2"},
         false},
        // Writes fitted for the settle time before the next refusal: that was room again, and a
        // second spell counts from nothing.
        {"a refusal after the settle time is a new spell",
         {{0, kRefused},
          {10, kFits},
          {5000, kRefused},
          {5001, kRefused},
          {5010, kFits},
          {6010, kFits}},
         {"full", "room 1", "full", "room 2"},
         false},
        {"no fit yet: time alone is no room", {{0, kRefused}, {5000, kRefused}}, {"full"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = DiskFullWatch::Clock::now();
        auto now = start;
        std::vector<std::string> lines;
        DiskFullWatch watch(
            [&](bool full, const std::string& text) {
                if (full) {
                    EXPECT_TRUE(
                        text.starts_with("disk full: writes are refused until there is "
                                         "room (No space left on device)"))
                        << text;
                    lines.push_back("full");
                    return;
                }
                EXPECT_TRUE(text.starts_with("room again: writes go through; ")) << text;
                EXPECT_TRUE(text.ends_with(" refused while the disk was full")) << text;
                lines.push_back("room " + text.substr(31, text.find(' ', 31) - 31));
            },
            milliseconds(1000), [&] { return now; });
        for (const Write& w : c.writes) {
            now = start + milliseconds(w.at_ms);
            if (w.fits) {
                watch.written();
                continue;
            }
            StorageError e = watch.refused("No space left on device");
            EXPECT_EQ(e.kind(), StorageError::Kind::Full);
            EXPECT_EQ(e.display(), "disk full: No space left on device");
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(watch.full(), c.full_at_end);
    }
}

// SQLite's full disk comes out as the Full kind: a page limit stands in for the disk, as SQLite
// answers both SQLITE_FULL. The blob store takes ENOSPC and EDQUOT as a full disk.
TEST(DiskFullWatch, SqliteFullAndNoRoomErrnosAreTheFullKind) {
    kuv::storage::testing::TempDir dir;
    auto conn = Connection::open((dir.path() / "full.db").string());
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec("CREATE TABLE t(x BLOB)"));
    // A database of at most two pages, so the next insert has no room.
    ASSERT_TRUE((*conn)->exec("PRAGMA max_page_count = 2"));
    auto r = (*conn)->exec("INSERT INTO t VALUES (zeroblob(100000))");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StorageError::Kind::Full) << r.error().display();
    EXPECT_TRUE(is_no_room_errno(ENOSPC));
    EXPECT_TRUE(is_no_room_errno(EDQUOT));
    EXPECT_FALSE(is_no_room_errno(EIO));
}
