#include "kuv/storage/blob_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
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
    LocalBlobStore store{dir.path() / "blobs", std::make_shared<kuv::platform::BlockingPool>(2)};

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

TEST_F(Blobs, DirectoryKeyIsIoError) {
    ASSERT_TRUE(store.put("dir/file", to_bytes("x")));
    auto g = store.get("dir");
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().kind(), StorageError::Kind::BlobIo);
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
