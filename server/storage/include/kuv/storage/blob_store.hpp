#pragma once
// Blob storage for note content, addressed by client-chosen keys. `BlobStore` is held as one
// shared handle; implementations are safe for concurrent use from any thread.
#include <filesystem>
#include <memory>
#include <string_view>

#include "kuv/platform/bytes.hpp"
#include "kuv/platform/file_read.hpp"
#include "kuv/storage/storage_error.hpp"

namespace kuv::storage {

class BlobStore {
  public:
    virtual ~BlobStore() = default;
    virtual Result<void> put(std::string_view key, platform::ByteView content) = 0;
    // BlobNotFound (carrying the key) when nothing is stored under it.
    virtual Result<platform::Bytes> get(std::string_view key) = 0;
    // The blob's file, to be read in pieces later, so that a download holds neither the whole
    // blob nor a descriptor while it waits on its peer; the same failures as get. A put or
    // remove of the key afterwards makes its reads fail, never mix two contents.
    virtual Result<platform::FileAtPath> locate(std::string_view key) = 0;
    // The blob's file held open, to be written a slice at a time as its content is as it was now,
    // whatever a put or remove of the key does after; the same failures as get.
    virtual Result<platform::OpenFile> open(std::string_view key) = 0;
    // "delete": a key with no file is a BlobIo failure.
    virtual Result<void> remove(std::string_view key) = 0;

    // Whether a blob can be kept under the key: it is valid and fits the storage's own limits
    // (name and path lengths, names the store keeps for itself). Keys handed to clients' notes
    // are tested with this, so that every later put of theirs can succeed.
    virtual bool can_hold(std::string_view key) const = 0;
    // Whether the key is taken in the store itself, whatever the database says: something is
    // stored at it (a blob, or a directory of other keys' blobs) or a blob sits at one of its
    // prefixes, which makes the key unusable. BlobIo for an invalid key or a failed lookup.
    virtual Result<bool> occupied(std::string_view key) = 0;
};

// A key is valid when it is not empty, not absolute (no leading "/" or "\", no drive or network
// prefix) and every segment between separators ("/" and "\" alike) is a plain name: no "..",
// no "." and no empty segment, so each file has exactly one key.
bool is_valid_blob_key(std::string_view key);

// Each blob is a file under the root; "/" in a key makes subdirectories, created on put. File
// work runs on the calling thread, which must be one that may block: the handlers that use the
// store already run on the blocking pool, and handing the work to another thread would only hold
// the caller waiting for it. A put writes a temporary file beside the target and renames it
// into place, so readers and failed writes never see partial content. A temporary file is named
// "." + the target's name + ".tmp-" + 16 lowercase hex digits; no key may name such a file.
class LocalBlobStore final : public BlobStore {
  public:
    explicit LocalBlobStore(std::filesystem::path root) : root_(std::move(root)) {}

    Result<void> put(std::string_view key, platform::ByteView content) override;
    Result<platform::Bytes> get(std::string_view key) override;
    Result<platform::FileAtPath> locate(std::string_view key) override;
    Result<platform::OpenFile> open(std::string_view key) override;
    Result<void> remove(std::string_view key) override;
    bool can_hold(std::string_view key) const override;
    Result<bool> occupied(std::string_view key) override;

    // Removes the temporary files of uploads that never finished (a process killed mid-write),
    // and only files of the store's own temporary form; the number removed. Meant for start-up,
    // while no put runs. A root that does not exist holds none.
    Result<std::size_t> remove_stale_uploads();

    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path path_of(std::string_view key) const;
    std::filesystem::path root_;
};

}  // namespace kuv::storage
