#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/storage/blob_store.hpp"

namespace kuv::storage {
namespace fs = std::filesystem;
namespace {

StorageError os_error(int err) {
    return StorageError::blob_io(std::strerror(err));
}
StorageError invalid_key() {
    return StorageError::blob_io("invalid blob key");
}
StorageError lost_task() {
    return StorageError::blob_io("background task failed");
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

Result<void> write_all(int fd, platform::ByteView data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> put_file(const fs::path& target, platform::ByteView content) {
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(StorageError::blob_io(ec.message()));
    }
    fs::path tmp = target;
    tmp.replace_filename("." + target.filename().string() + ".tmp-" +
                         platform::hex_encode(platform::random_bytes(8)));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(os_error(errno));
    auto written = write_all(fd, content);
    if (written && ::fsync(fd) != 0) written = std::unexpected(os_error(errno));
    if (::close(fd) != 0 && written) written = std::unexpected(os_error(errno));
    if (written && ::rename(tmp.c_str(), target.c_str()) != 0)
        written = std::unexpected(os_error(errno));
    if (!written) ::unlink(tmp.c_str());
    return written;
}

Result<platform::Bytes> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    platform::Bytes out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(os_error(EISDIR));
    }
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(os_error(err));
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

}  // namespace

bool is_valid_blob_key(std::string_view key) {
    if (key.empty() || is_separator(key.front())) return false;
    // A drive prefix ("C:") is absolute on Windows; refused everywhere so keys mean one thing.
    if (key.size() >= 2 && key[1] == ':' &&
        ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= 'a' && key[0] <= 'z')))
        return false;
    if (key.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t end = start;
        while (end < key.size() && !is_separator(key[end])) ++end;
        std::string_view seg = key.substr(start, end - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        start = end + 1;
    }
    return true;
}

fs::path LocalBlobStore::path_of(std::string_view key) const {
    std::string rel(key);
    for (char& c : rel)
        if (c == '\\') c = '/';
    return root_ / rel;
}

Result<void> LocalBlobStore::put(std::string_view key, platform::ByteView content) {
    if (!is_valid_blob_key(key)) return std::unexpected(invalid_key());
    auto path = path_of(key);
    auto r = pool_->run([&] { return put_file(path, content); });
    if (!r) return std::unexpected(lost_task());
    return *r;
}

Result<platform::Bytes> LocalBlobStore::get(std::string_view key) {
    if (!is_valid_blob_key(key)) return std::unexpected(invalid_key());
    auto path = path_of(key);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::unexpected(StorageError::blob_not_found(std::string(key)));
    auto r = pool_->run([&] { return read_file(path); });
    if (!r) return std::unexpected(lost_task());
    return std::move(*r);
}

Result<void> LocalBlobStore::remove(std::string_view key) {
    if (!is_valid_blob_key(key)) return std::unexpected(invalid_key());
    auto path = path_of(key);
    auto r = pool_->run([&]() -> Result<void> {
        if (::unlink(path.c_str()) != 0) return std::unexpected(os_error(errno));
        return {};
    });
    if (!r) return std::unexpected(lost_task());
    return *r;
}

}  // namespace kuv::storage
