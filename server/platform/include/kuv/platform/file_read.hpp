#pragma once
// Reading files: whole, or in pieces from a file known by its path. Failures come back as the
// errno value; a directory is refused with EISDIR, so callers never take one for an empty file.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "kuv/platform/bytes.hpp"

namespace kuv::platform {

std::expected<Bytes, int> read_whole_file(const std::filesystem::path& path);

// A regular file as it was when looked at: its path, size and identity (device, inode, change
// time and, where the file system keeps one, the inode's generation: a removed file's inode number
// goes to the next file made, at once on ext4, so the number alone would take a new file of the
// same size for the old one). It holds no descriptor: each read opens the path afresh, and fails
// with ESTALE once the path names another file or the file has changed, so that reads never mix
// two contents. A plain value; reads may run on several threads at once.
class FileAtPath {
  public:
    static std::expected<FileAtPath, int> look(std::filesystem::path path);

    std::uint64_t size() const { return size_; }
    // Fills `out` from `offset` on, retrying interrupted and short reads; fewer bytes only at the
    // end of the file.
    std::expected<std::size_t, int> read_at(std::uint64_t offset, std::span<char> out) const;

  private:
    FileAtPath() = default;
    // Its bytes only: a path object keeps a copy of each of its components besides.
    std::string path_;
    std::uint64_t size_ = 0;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::int64_t changed_s_ = 0, changed_ns_ = 0;
    long generation_ = 0;
};

// A regular file held open: its content as it was when opened, however its path changes after (a
// file replaced by rename, or removed), for a text written a slice at a time as its reader takes
// it. It costs a descriptor while it lives; reads may run on several threads at once.
class OpenFile {
  public:
    static std::expected<OpenFile, int> open(const std::filesystem::path& path);

    OpenFile(OpenFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
    OpenFile& operator=(OpenFile&& o) noexcept;
    ~OpenFile();

    std::uint64_t size() const { return size_; }
    // As FileAtPath::read_at, from the file as it was when opened.
    std::expected<std::size_t, int> read_at(std::uint64_t offset, std::span<char> out) const;

  private:
    OpenFile() = default;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace kuv::platform
