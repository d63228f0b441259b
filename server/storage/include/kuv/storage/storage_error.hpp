#pragma once
// The one error type of the storage layer. Its display text travels outward unchanged (inside the
// API error, MCP failures and start-up's message), so `display()` adds nothing beyond the prefix.
#include <expected>
#include <string>

namespace kuv::storage {

class StorageError {
  public:
    // Busy is a database failure that only waiting longer would have avoided: the file locked
    // past the busy timeout, the writer gate's or the pool's wait run out. It shows as Database
    // does; the REST edge answers it 503 rather than 500, as the request may simply be repeated.
    // Full is a write refused for want of room on the disk (the database's or a blob's); it
    // shows as "disk full" and the REST edge answers it 507. Nothing was written.
    enum class Kind { Database, Migration, BlobNotFound, BlobIo, Busy, Full };

    static StorageError database(std::string cause) { return {Kind::Database, std::move(cause)}; }
    static StorageError busy(std::string cause) { return {Kind::Busy, std::move(cause)}; }
    static StorageError full(std::string cause) { return {Kind::Full, std::move(cause)}; }
    static StorageError migration(std::string cause) { return {Kind::Migration, std::move(cause)}; }
    static StorageError blob_not_found(std::string key) {
        return {Kind::BlobNotFound, std::move(key)};
    }
    static StorageError blob_io(std::string cause) { return {Kind::BlobIo, std::move(cause)}; }

    Kind kind() const { return kind_; }
    // The carried value: the driver's, runner's or file system's text, or the blob key.
    const std::string& detail() const { return detail_; }
    // "database error: {}", "migration error: {}", "blob not found: {}", "blob I/O error: {}",
    // "disk full: {}".
    std::string display() const;
    // The underlying cause for a chain of causes; empty for BlobNotFound, which has none.
    std::string cause() const { return kind_ == Kind::BlobNotFound ? std::string() : detail_; }

  private:
    StorageError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
    Kind kind_;
    std::string detail_;
};

template <class T>
using Result = std::expected<T, StorageError>;

}  // namespace kuv::storage
