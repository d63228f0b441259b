#pragma once
// Reading files: whole, or in pieces from an open file. Failures come back as the errno value; a
// directory is refused with EISDIR, so callers never take one for an empty file.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "kuv/platform/bytes.hpp"

namespace kuv::platform {

// A file open for reading. Reads name their offset, so one open file keeps no position of its own
// and may be read from several threads at once. Owns its descriptor; movable, not copyable.
class ReadOnlyFile {
  public:
    static std::expected<ReadOnlyFile, int> open(const std::filesystem::path& path);
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ~ReadOnlyFile();

    // The size when it was opened.
    std::uint64_t size() const { return size_; }
    // Fills `out` from `offset` on, retrying interrupted and short reads; fewer bytes only at the
    // end of the file.
    std::expected<std::size_t, int> read_at(std::uint64_t offset, std::span<char> out) const;

  private:
    ReadOnlyFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Everything the file holds now (it may have grown since it was opened).
std::expected<Bytes, int> read_all(const ReadOnlyFile& file);
std::expected<Bytes, int> read_whole_file(const std::filesystem::path& path);

}  // namespace kuv::platform
