#include "kuv/platform/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kuv::platform {

std::expected<ReadOnlyFile, int> ReadOnlyFile::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return std::unexpected(err);
    }
    return ReadOnlyFile(fd, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, int> ReadOnlyFile::read_at(std::uint64_t offset,
                                                      std::span<char> out) const {
    std::size_t used = 0;
    while (used < out.size()) {
        ssize_t n =
            ::pread(fd_, out.data() + used, out.size() - used, static_cast<off_t>(offset + used));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    return used;
}

std::expected<Bytes, int> read_all(const ReadOnlyFile& file) {
    // Read straight into the result, so no stray copy of a secret stays in a buffer.
    Bytes out(file.size());
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) out.resize(out.size() < 4096 ? 4096 : out.size() * 2);
        auto n =
            file.read_at(used, {reinterpret_cast<char*>(out.data()) + used, out.size() - used});
        if (!n) return std::unexpected(n.error());
        used += *n;
        if (used < out.size()) break;  // a short read is the end of the file
    }
    out.resize(used);
    return out;
}

std::expected<Bytes, int> read_whole_file(const std::filesystem::path& path) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return std::unexpected(file.error());
    return read_all(*file);
}

}  // namespace kuv::platform
