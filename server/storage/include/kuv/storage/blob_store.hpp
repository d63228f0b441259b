#pragma once
// Blob storage for note content, addressed by client-chosen keys. `BlobStore` is held as one
// shared handle; implementations are safe for concurrent use from any thread.
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "kuv/platform/bytes.hpp"
#include "kuv/platform/file_read.hpp"
#include "kuv/storage/storage_error.hpp"

namespace kuv::storage {

// An upload's content written out in full under no key, waiting to be put in place
// (BlobStore::place); its file goes with it unless it was placed. Move-only.
class StagedBlob {
  public:
    explicit StagedBlob(std::filesystem::path file) : file_(std::move(file)) {}
    StagedBlob(StagedBlob&& o) noexcept : file_(std::exchange(o.file_, {})) {}
    StagedBlob& operator=(StagedBlob&& o) noexcept;
    StagedBlob(const StagedBlob&) = delete;
    StagedBlob& operator=(const StagedBlob&) = delete;
    ~StagedBlob();

    // Its file; empty once placed.
    const std::filesystem::path& file() const { return file_; }
    // Called by the store once the file is in place: nothing is left to remove.
    void placed() { file_.clear(); }

  private:
    std::filesystem::path file_;
};

class BlobStore {
  public:
    virtual ~BlobStore() = default;
    // Writes the content out in full where no key names it and `occupied` sees nothing, so that
    // an upload in flight takes no key: only its `place` does, at a moment the caller chooses.
    virtual Result<StagedBlob> stage(platform::ByteView content) = 0;
    // Puts the staged content in place under the key, replacing what was there, in one step (a
    // reader sees the old content or the new, whole); the staged blob is spent when it succeeds.
    virtual Result<void> place(StagedBlob& staged, std::string_view key) = 0;
    // stage, then place at once.
    Result<void> put(std::string_view key, platform::ByteView content);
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

// Each blob is a file under the root; "/" in a key makes subdirectories, created on place. File
// work runs on the calling thread, which must be one that may block: the handlers that use the
// store already run on the blocking pool, and handing the work to another thread would only hold
// the caller waiting for it. A staged blob is a temporary file at the root, renamed into place,
// so readers and failed writes never see partial content. A temporary file is named "." + a name
// + ".tmp-" + 16 lowercase hex digits; no key may name such a file or have one as a segment, so
// a staged file is at no key and below none.
class LocalBlobStore final : public BlobStore {
  public:
    explicit LocalBlobStore(std::filesystem::path root) : root_(std::move(root)) {}

    Result<StagedBlob> stage(platform::ByteView content) override;
    Result<void> place(StagedBlob& staged, std::string_view key) override;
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
