#include "kuv/storage/blob_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "test_db.hpp"

using namespace kuv::storage;
using kuv::platform::Bytes;
using kuv::platform::to_bytes;
namespace fs = std::filesystem;

namespace {

class Blobs : public ::testing::Test {
  protected:
    kuv::storage::testing::TempDir dir;
    LocalBlobStore store{dir.path() / "blobs"};

    std::size_t files_on_disk() const {
        if (!fs::exists(dir.path() / "blobs")) return 0;
        std::size_t n = 0;
        for (auto& e : fs::recursive_directory_iterator(dir.path() / "blobs")) {
            (void)e;
            ++n;
        }
        return n;
    }
};

}  // namespace

TEST_F(Blobs, RefusesBadKeysOnEveryOperationTouchingNothing) {
    const char* bad[] = {"",    "/x",    "../x", "a/../../x", "\\x", "..\\x", "a\\..\\x",
                         "C:x", "c:\\x", "a/",   "a//b",      "./x", "..",    "a/.."};
    for (const char* key : bad) {
        auto p = store.put(key, to_bytes("data"));
        ASSERT_FALSE(p) << key;
        EXPECT_EQ(p.error().kind(), StorageError::Kind::BlobIo) << key;
        auto g = store.get(key);
        ASSERT_FALSE(g) << key;
        EXPECT_EQ(g.error().kind(), StorageError::Kind::BlobIo) << key;
        auto d = store.remove(key);
        ASSERT_FALSE(d) << key;
        EXPECT_EQ(d.error().kind(), StorageError::Kind::BlobIo) << key;
    }
    EXPECT_EQ(files_on_disk(), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST_F(Blobs, GoodKeysRoundTripIncludingSubdirectories) {
    const char* good[] = {"top", "a..b", "a/b..c", "2024/05/abc", "a/b/c", "k.bin", "a\\win"};
    for (const char* key : good) {
        Bytes content = to_bytes(std::string("content of ") + key);
        ASSERT_TRUE(store.put(key, content)) << key;
        auto got = store.get(key);
        ASSERT_TRUE(got) << key << ": " << got.error().display();
        EXPECT_EQ(*got, content);
    }
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "blobs" / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "blobs" / "a" / "win"));
}

TEST_F(Blobs, ReplaceEmptyMissingAndDelete) {
    ASSERT_TRUE(store.put("k", to_bytes("a long first content")));
    ASSERT_TRUE(store.put("k", to_bytes("short")));
    EXPECT_EQ(*store.get("k"), to_bytes("short"));

    ASSERT_TRUE(store.put("empty", Bytes{}));
    auto e = store.get("empty");
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->empty());

    auto missing = store.get("never/stored");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "blob not found: never/stored");

    auto d = store.remove("never/stored");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind(), StorageError::Kind::BlobIo);
    ASSERT_TRUE(store.remove("k"));
    EXPECT_EQ(store.get("k").error().kind(), StorageError::Kind::BlobNotFound);
}

// An upload written out takes no key until it is placed: no key names its file or sees it as
// taken, and one never placed (refused, or dropped) leaves nothing.
TEST_F(Blobs, AStagedBlobIsAtNoKeyUntilPlacedAndLeavesNothingUnlessPlaced) {
    auto staged = store.stage(to_bytes("staged"));
    ASSERT_TRUE(staged) << staged.error().display();
    EXPECT_EQ(files_on_disk(), 1u);
    EXPECT_FALSE(store.can_hold(staged->file().filename().string()));
    for (const char* key : {"k", "d/k", "upload", "d"}) {
        EXPECT_FALSE(*store.occupied(key)) << key;
        EXPECT_EQ(store.get(key).error().kind(), StorageError::Kind::BlobNotFound) << key;
    }
    ASSERT_TRUE(store.place(*staged, "d/k"));
    EXPECT_EQ(*store.get("d/k"), to_bytes("staged"));
    EXPECT_FALSE(store.place(*staged, "d/again")) << "placed twice";
    EXPECT_EQ(files_on_disk(), 2u);  // "d" and its blob

    struct Case {
        const char* what;
        const char* key;  // placed there, when given
    } unplaced[] = {
        {"dropped", nullptr}, {"refused an invalid key", "../x"}, {"refused a directory", "d"}};
    for (const auto& c : unplaced) {
        SCOPED_TRACE(c.what);
        {
            auto other = store.stage(to_bytes("not placed"));
            ASSERT_TRUE(other) << other.error().display();
            if (c.key) EXPECT_FALSE(store.place(*other, c.key));
        }
        EXPECT_EQ(files_on_disk(), 2u);
        EXPECT_EQ(*store.get("d/k"), to_bytes("staged"));
    }
}

TEST_F(Blobs, DirectoryKeyIsIoError) {
    ASSERT_TRUE(store.put("dir/file", to_bytes("x")));
    auto g = store.get("dir");
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().kind(), StorageError::Kind::BlobIo);
}

TEST_F(Blobs, ALocatedBlobReadsInPiecesUntilItIsReplaced) {
    ASSERT_TRUE(store.put("a/k", to_bytes("0123456789")));
    auto file = store.locate("a/k");
    ASSERT_TRUE(file) << file.error().display();
    EXPECT_EQ(file->size(), 10u);
    const std::pair<std::uint64_t, std::string> reads[] = {
        {0, "0123"}, {4, "4567"}, {8, "89"}, {10, ""}};
    for (const auto& [offset, want] : reads) {
        char buf[4];
        auto n = file->read_at(offset, buf);
        ASSERT_TRUE(n) << offset;
        EXPECT_EQ(std::string(buf, *n), want) << offset;
    }
    // Another content under the key, even of the same size, is never read as the rest: put over
    // it, or put after the old file was removed, when the file system may give the new file the
    // old one's inode number (ext4 does at once), as a key freed and taken again is.
    const std::function<void()> replaced[] = {
        [&] { ASSERT_TRUE(store.put("a/k", to_bytes("abcdefghij"))); },
        [&] {
            ASSERT_TRUE(store.remove("a/k"));
            ASSERT_TRUE(store.put("a/k", to_bytes("ABCDEFGHIJ")));
        },
        [&] { ASSERT_TRUE(store.remove("a/k")); },
    };
    for (const auto& replace : replaced) {
        auto before = store.locate("a/k");
        ASSERT_TRUE(before) << before.error().display();
        replace();
        char buf[4];
        EXPECT_FALSE(before->read_at(4, buf)) << "read " << std::string(buf, 4);
    }

    struct Case {
        const char* key;
        StorageError::Kind kind;
    } refused[] = {
        {"never/stored", StorageError::Kind::BlobNotFound},
        {"a/k/below-a-blob", StorageError::Kind::BlobNotFound},
        {"a", StorageError::Kind::BlobIo},  // a directory
        {"../x", StorageError::Kind::BlobIo},
    };
    for (const auto& c : refused) {
        auto r = store.locate(c.key);
        ASSERT_FALSE(r) << c.key;
        EXPECT_EQ(r.error().kind(), c.kind) << c.key;
    }
}

TEST_F(Blobs, ConcurrentPutsNeverLeavePartialContent) {
    // Each writer stores a distinct uniform content; any read must see one whole version.
    const std::size_t size = 256 * 1024;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            Bytes content(size, static_cast<std::uint8_t>('a' + w));
            for (int i = 0; i < 10; ++i) ASSERT_TRUE(store.put("shared", content));
        });
    bool torn = false;
    for (int i = 0; i < 50 && !torn; ++i) {
        auto g = store.get("shared");
        if (!g) continue;  // not written yet
        if (g->size() != size || std::count(g->begin(), g->end(), g->front()) != long(size))
            torn = true;
    }
    for (auto& t : writers) t.join();
    EXPECT_FALSE(torn);
    // No temporary files remain.
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(dir.path() / "blobs")) {
        (void)e;
        ++n;
    }
    EXPECT_EQ(n, 1u);
}

// A key that `can_hold` accepts must store, and the next longer one is refused exactly where the
// file system would fail the upload: a file name, with the temporary name's 22 extra characters,
// within the name limit, and the temporary file's path within the path limit.
TEST_F(Blobs, CanHoldMatchesWhatTheFileSystemTakes) {
    const std::string dir_segment(255, 'd');
    const std::size_t root = (dir.path() / "blobs").native().size();
    // A key of exactly `length` characters, in segments of 100.
    auto key_of_length = [](std::size_t length) {
        std::string key;
        while (length - key.size() > 100) key += std::string(99, 's') + "/";
        return key + std::string(length - key.size(), 'e');
    };
    const std::size_t longest = 4095 - 22 - root - 1;  // the path limit counts the final NUL
    // Keys within the bound of those already handed out (room for a temporary name's additions)
    // are held; the few past it that the file system still takes are stored, yet not handed out.
    struct Case {
        std::string key;
        bool holds, stores;
    } cases[] = {
        {std::string(233, 'k'), true, true},
        {std::string(234, 'k'), false, true},
        {std::string(256, 'k'), false, false},
        {dir_segment + "/" + std::string(233, 'k'), true, true},
        {dir_segment + "d/x", false, false},
        {key_of_length(longest), true, true},
        {key_of_length(longest + 1), false, true},
        {std::string(100 * 1024, 'k'), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store.can_hold(c.key), c.holds) << c.key.size();
        auto put = store.put(c.key, to_bytes("x"));
        EXPECT_EQ(put.has_value(), c.stores) << c.key.size();
        if (c.stores) EXPECT_EQ(*store.get(c.key), to_bytes("x"));
    }

    // Invalid keys, and names of the store's own temporary form in any segment.
    for (const char* key :
         {"", "../x", "a//b", ".k.tmp-0123456789abcdef", "a/.k.tmp-0123456789abcdef/b"})
        EXPECT_FALSE(store.can_hold(key)) << key;
    for (const char* key :
         {"a/b", ".k", ".k.tmp-0123456789ABCDEF", ".k.tmp-0123", "k.tmp-0123456789abcdef"})
        EXPECT_TRUE(store.can_hold(key)) << key;
}

TEST_F(Blobs, OccupiedSeesBlobsTheirDirectoriesAndBlobsAtPrefixes) {
    ASSERT_TRUE(store.put("a/b", to_bytes("x")));
    struct Case {
        const char* key;
        bool taken;
    } cases[] = {
        {"a/b", true},    // the blob itself
        {"a", true},      // a directory of other blobs
        {"a/b/c", true},  // below a blob: no file can ever be stored there
        {"a\\b", true},   // "\" separates as "/" does
        {"a/c", false},  {"ab", false}, {"b", false}, {"a/bc", false},
    };
    for (const auto& c : cases) {
        auto r = store.occupied(c.key);
        ASSERT_TRUE(r) << c.key << ": " << r.error().display();
        EXPECT_EQ(*r, c.taken) << c.key;
    }
    auto bad = store.occupied("../x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), StorageError::Kind::BlobIo);
}

// Files of the temporary form that a killed upload left behind go, at any depth; blobs, blobs
// with similar names, and directories of that form stay.
TEST_F(Blobs, StaleUploadsAreRemovedAndNothingElse) {
    auto missing = store.remove_stale_uploads();
    ASSERT_TRUE(missing) << missing.error().display();
    EXPECT_EQ(*missing, 0u);

    const fs::path root = dir.path() / "blobs";
    auto plant = [&](const std::string& rel) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << "partial";
    };
    const char* stale[] = {".top.tmp-0123456789abcdef", "a/b/.deep.tmp-fedcba9876543210",
                           "a/.x.y.tmp-00000000000000ff"};
    const char* kept[] = {".top.tmp-0123456789ABCDEF", ".top.tmp-0123456789abcde",
                          "top.tmp-0123456789abcdef", ".tmp-0123456789abcdef",
                          ".d.tmp-0123456789abcdef/inside"};
    for (const char* rel : stale) plant(rel);
    for (const char* rel : kept) plant(rel);
    ASSERT_TRUE(store.put("a/blob", to_bytes("content")));
    ASSERT_TRUE(store.put(".hidden", to_bytes("dot")));

    auto removed = store.remove_stale_uploads();
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(*removed, std::size(stale));
    for (const char* rel : stale) EXPECT_FALSE(fs::exists(root / rel)) << rel;
    for (const char* rel : kept) EXPECT_TRUE(fs::is_regular_file(root / rel)) << rel;
    EXPECT_EQ(*store.get("a/blob"), to_bytes("content"));
    EXPECT_EQ(*store.get(".hidden"), to_bytes("dot"));
    EXPECT_EQ(*store.remove_stale_uploads(), 0u);
}
