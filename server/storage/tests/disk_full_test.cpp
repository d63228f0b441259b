#include "kuv/storage/disk_full.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kuv/storage/connection.hpp"
#include "test_db.hpp"

using namespace kuv::storage;

namespace {

struct Line {
    bool full;
    std::string text;
};

}  // namespace

// The log gets the state changes only: one line when the first write is refused, one when a write
// goes through again, with the number refused in between; writes while there is room log nothing.
TEST(DiskFullWatch, LogsEachStateChangeOnceWithTheCountBetween) {
    std::vector<Line> lines;
    DiskFullWatch watch([&](bool full, const std::string& text) { lines.push_back({full, text}); });
    watch.written();
    EXPECT_TRUE(lines.empty());
    for (int i = 0; i < 5; ++i) {
        StorageError e = watch.refused("(code: 13) database or disk is full");
        EXPECT_EQ(e.kind(), StorageError::Kind::Full);
        EXPECT_EQ(e.display(), "disk full: (code: 13) database or disk is full");
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].full);
    EXPECT_NE(lines[0].text.find("disk full"), std::string::npos) << lines[0].text;
    EXPECT_TRUE(watch.full());
    watch.written();
    watch.written();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[1].full);
    EXPECT_NE(lines[1].text.find("room again"), std::string::npos) << lines[1].text;
    EXPECT_NE(lines[1].text.find(" 5 refused"), std::string::npos) << lines[1].text;
    // A second spell counts from nothing.
    (void)watch.refused("No space left on device");
    (void)watch.refused("No space left on device");
    watch.written();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[2].full);
    EXPECT_NE(lines[3].text.find(" 2 refused"), std::string::npos) << lines[3].text;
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
