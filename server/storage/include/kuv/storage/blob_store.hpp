#pragma once
// Blob storage for note content, addressed by client-chosen keys. `BlobStore` is held as one
// shared handle; implementations are safe for concurrent use from any thread.
#include <filesystem>
#include <memory>
#include <string_view>

#include "kuv/platform/blocking_pool.hpp"
#include "kuv/platform/bytes.hpp"
#include "kuv/storage/storage_error.hpp"

namespace kuv::storage {

class BlobStore {
  public:
    virtual ~BlobStore() = default;
    virtual Result<void> put(std::string_view key, platform::ByteView content) = 0;
    // BlobNotFound (carrying the key) when nothing is stored under it.
    virtual Result<platform::Bytes> get(std::string_view key) = 0;
    // "delete": a key with no file is a BlobIo failure.
    virtual Result<void> remove(std::string_view key) = 0;
};

// A key is valid when it is not empty, not absolute (no leading "/" or "\", no drive or network
// prefix) and every segment between separators ("/" and "\" alike) is a plain name: no "..",
// no "." and no empty segment, so each file has exactly one key.
bool is_valid_blob_key(std::string_view key);

// Each blob is a file under the root; "/" in a key makes subdirectories, created on put. File
// work runs on the blocking pool. A put writes a temporary file beside the target and renames it
// into place, so readers and failed writes never see partial content.
class LocalBlobStore final : public BlobStore {
  public:
    LocalBlobStore(std::filesystem::path root, std::shared_ptr<platform::BlockingPool> pool)
        : root_(std::move(root)), pool_(std::move(pool)) {}

    Result<void> put(std::string_view key, platform::ByteView content) override;
    Result<platform::Bytes> get(std::string_view key) override;
    Result<void> remove(std::string_view key) override;

    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path path_of(std::string_view key) const;
    std::filesystem::path root_;
    std::shared_ptr<platform::BlockingPool> pool_;
};

}  // namespace kuv::storage
