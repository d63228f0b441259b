/*
 * Reads files by path and reports failures as errno values. One way loads a whole file, one
 * remembers which file was at a path and reopens it for each read, and one keeps the descriptor
 * open. Their reads share a helper built on pread, which takes an explicit offset and leaves the
 * descriptor's position alone.
 */
#include "kuv/platform/file_read.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif

namespace kuv::platform {

namespace {

// Fills `out` from `offset` on, retrying interrupted and short reads; fewer bytes only at the end
// of the file.
std::expected<std::size_t, int> read_fully(int fd, std::uint64_t offset, std::span<char> out) {
    std::size_t used = 0;
    while (used < out.size()) {
        ssize_t n =
            ::pread(fd, out.data() + used, out.size() - used, static_cast<off_t>(offset + used));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        // Zero means the end of the file, so a short count is a normal result, not an error.
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    return used;
}

// The inode's generation, where the file system keeps one (ext4, XFS, Btrfs); 0 elsewhere, for
// every file alike.
long generation_of([[maybe_unused]] int fd) {
    long generation = 0;
#ifdef FS_IOC_GETVERSION
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) return 0;
#endif
    return generation;
}

}  // namespace

std::expected<Bytes, int> read_whole_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(EISDIR);
    }
    // Read straight into the result, so no stray copy of a secret stays in a buffer.
    Bytes out(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
    std::size_t used = 0;
    for (;;) {
        // The reported size is only a first guess; reading goes on until a read leaves room in the
        // buffer. A 100-byte file fills its 100 bytes, grows the buffer to 4096, and ends when the
        // next read adds nothing.
        if (used == out.size()) out.resize(out.size() < 4096 ? 4096 : out.size() * 2);
        auto n =
            read_fully(fd, used, {reinterpret_cast<char*>(out.data()) + used, out.size() - used});
        if (!n) {
            ::close(fd);
            return std::unexpected(n.error());
        }
        used += *n;
        if (used < out.size()) break;  // the end of the file
    }
    ::close(fd);
    out.resize(used);
    return out;
}

// Records the file's identity and closes it again, so the result holds no descriptor.
std::expected<FileAtPath, int> FileAtPath::look(std::filesystem::path path) {
    // Without waiting for a writer, should a special file sit at the path.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(errno);
    struct stat st {};
    // The error is saved here because the later calls may overwrite errno. Directories open fine
    // for reading, so they are refused explicitly.
    int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    FileAtPath f;
    if (err == 0) f.generation_ = generation_of(fd);
    ::close(fd);
    if (err != 0) return std::unexpected(err);
    f.path_ = path.native();
    f.size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    f.device_ = static_cast<std::uint64_t>(st.st_dev);
    f.inode_ = static_cast<std::uint64_t>(st.st_ino);
    // The status-change time moves on writes and also on metadata changes such as chmod, and
    // programs cannot set it back as they can the modification time.
    f.changed_s_ = st.st_ctim.tv_sec;
    f.changed_ns_ = st.st_ctim.tv_nsec;
    return f;
}

std::expected<std::size_t, int> FileAtPath::read_at(std::uint64_t offset,
                                                    std::span<char> out) const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that has vanished is reported like one that was replaced.
    if (fd < 0) return std::unexpected(errno == ENOENT ? ESTALE : errno);
    struct stat st {};
    // Starts as stale, so a failed fstat or any mismatch below leaves that answer in place.
    std::expected<std::size_t, int> n = std::unexpected(ESTALE);
    // An inode number can be reused after a delete; the change time and generation help tell the
    // new file from the old.
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == device_ &&
        static_cast<std::uint64_t>(st.st_ino) == inode_ &&
        static_cast<std::uint64_t>(st.st_size) == size_ && st.st_ctim.tv_sec == changed_s_ &&
        st.st_ctim.tv_nsec == changed_ns_ && generation_of(fd) == generation_)
        n = read_fully(fd, offset, out);
    ::close(fd);
    return n;
}

// From here on `f` owns the descriptor, so the early returns close it through the destructor,
// after errno has been copied into the result.
std::expected<OpenFile, int> OpenFile::open(const std::filesystem::path& path) {
    OpenFile f;
    f.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd_ < 0) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(f.fd_, &st) != 0) return std::unexpected(errno);
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    f.size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return f;
}

OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
    // Without this check, self-assignment would close the descriptor and then keep its number.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        // Leaves -1 in the source, so its destructor closes nothing.
        fd_ = std::exchange(o.fd_, -1);
        size_ = o.size_;
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Reads the file that was opened, even if another has since taken its path.
std::expected<std::size_t, int> OpenFile::read_at(std::uint64_t offset, std::span<char> out) const {
    return read_fully(fd_, offset, out);
}

}  // namespace kuv::platform
