// An upload whose note is deleted while its file is written: the deletion is final, so the upload
// must leave no file behind and must not answer success.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "kuv/api/ops/notes.hpp"
#include "kuv/api/state.hpp"
#include "kuv/storage/db/notes.hpp"
#include "note_rows.hpp"

namespace {

using namespace kuv;
using storage::testing::NoteRowsTest;

// The local store, with a step run just before each put: the moment a racing request commits.
class BlobStoreWithAStepBeforePut final : public storage::BlobStore {
  public:
    BlobStoreWithAStepBeforePut(std::filesystem::path root, std::function<void()> step)
        : local_(std::move(root)), step_(std::move(step)) {}
    storage::Result<void> put(std::string_view key, platform::ByteView content) override {
        step_();
        return local_.put(key, content);
    }
    storage::Result<platform::Bytes> get(std::string_view key) override { return local_.get(key); }
    storage::Result<platform::FileAtPath> locate(std::string_view key) override {
        return local_.locate(key);
    }
    storage::Result<platform::OpenFile> open(std::string_view key) override {
        return local_.open(key);
    }
    storage::Result<void> remove(std::string_view key) override { return local_.remove(key); }
    bool can_hold(std::string_view key) const override { return local_.can_hold(key); }
    storage::Result<bool> occupied(std::string_view key) override { return local_.occupied(key); }

  private:
    storage::LocalBlobStore local_;
    std::function<void()> step_;
};

class BlobUpload : public NoteRowsTest {};

TEST_F(BlobUpload, ANoteDeletedDuringTheUploadKeepsNoFile) {
    const storage::Uuid owner = add_identity("owner");
    const storage::Uuid note = add_note(add_board(owner));
    auto stored = pool.run(storage::fetch_note, note);
    ASSERT_TRUE(stored && *stored);
    const std::string key = (*stored)->blob_key;
    const auto blobs_dir = dir.path() / "blobs";

    // The deletion commits once the upload has passed its permission check.
    auto blobs = std::make_shared<BlobStoreWithAStepBeforePut>(
        blobs_dir, [&] { ASSERT_TRUE(pool.run(storage::remove_note, note)); });
    const api::AppState state({.pool = pool, .blobs = blobs});
    api::Caller caller{owner, storage::Uuid::new_v4(), owner.to_string(), std::nullopt};

    auto r = api::ops::write_blob(state, caller, note, "content");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), api::ApiError::not_found().display());
    EXPECT_FALSE(std::filesystem::exists(blobs_dir / key));
}

}  // namespace
