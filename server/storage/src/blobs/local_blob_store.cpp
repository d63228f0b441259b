#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/file_read.hpp"
#include "kuv/storage/blob_store.hpp"
#include "kuv/storage/disk_full.hpp"

namespace kuv::storage {
namespace fs = std::filesystem;
namespace {

StorageError os_error(int err) {
    return StorageError::blob_io(std::strerror(err));
}
// A failed write: a file system without room refuses it as a full disk.
StorageError write_error(int err) {
    if (is_no_room_errno(err)) return disk_full_watch().refused(std::strerror(err));
    return os_error(err);
}
StorageError invalid_key() {
    return StorageError::blob_io("invalid blob key");
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Temporary files: "." + target name + ".tmp-" + kTempDigits lowercase hex digits.
constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::size_t kTempDigits = 16;
constexpr std::size_t kTempExtra = 1 + kTempMarker.size() + kTempDigits;

std::string temp_name_for(const std::string& name) {
    return "." + name + std::string(kTempMarker) +
           platform::hex_encode(platform::random_bytes(kTempDigits / 2));
}

bool is_temp_name(std::string_view name) {
    if (name.size() <= kTempExtra || name.front() != '.') return false;
    std::string_view tail = name.substr(name.size() - kTempDigits);
    if (name.substr(name.size() - kTempDigits - kTempMarker.size(), kTempMarker.size()) !=
        kTempMarker)
        return false;
    for (char c : tail)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The file system's limit at the root, or the platform's constant when it cannot tell.
std::size_t path_limit(const fs::path& root, int name, long fallback) {
    long v = ::pathconf(root.c_str(), name);
    return static_cast<std::size_t>(v > 0 ? v : fallback);
}

// Calls `f` with each segment of a valid key.
template <class F>
void for_each_segment(std::string_view key, F&& f) {
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t end = start;
        while (end < key.size() && !is_separator(key[end])) ++end;
        f(key.substr(start, end - start), end == key.size());
        start = end + 1;
    }
}

Result<void> write_all(int fd, platform::ByteView data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(write_error(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> make_directories(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec && is_no_room_errno(ec.value()))
        return std::unexpected(disk_full_watch().refused(ec.message()));
    if (ec) return std::unexpected(StorageError::blob_io(ec.message()));
    return {};
}

// The content in a new temporary file in `dir`, written and synced in full.
Result<fs::path> write_temporary(const fs::path& dir, platform::ByteView content) {
    if (auto made = make_directories(dir); !made) return std::unexpected(made.error());
    fs::path tmp = dir / temp_name_for("upload");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(write_error(errno));
    auto written = write_all(fd, content);
    if (written && ::fsync(fd) != 0) written = std::unexpected(write_error(errno));
    if (::close(fd) != 0 && written) written = std::unexpected(write_error(errno));
    if (!written) {
        ::unlink(tmp.c_str());
        return std::unexpected(written.error());
    }
    return tmp;
}

Result<platform::Bytes> read_file(const fs::path& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return std::unexpected(os_error(bytes.error()));
    return std::move(*bytes);
}

}  // namespace

StagedBlob& StagedBlob::operator=(StagedBlob&& o) noexcept {
    if (this != &o) {
        if (!file_.empty()) ::unlink(file_.c_str());
        file_ = std::exchange(o.file_, {});
    }
    return *this;
}

StagedBlob::~StagedBlob() {
    if (!file_.empty()) ::unlink(file_.c_str());
}

Result<void> BlobStore::put(std::string_view key, platform::ByteView content) {
    if (!is_valid_blob_key(key)) return std::unexpected(invalid_key());
    auto staged = stage(content);
    if (!staged) return std::unexpected(staged.error());
    return place(*staged, key);
}

bool is_valid_blob_key(std::string_view key) {
    if (key.empty() || is_separator(key.front())) return false;
    // A drive prefix ("C:") is absolute on Windows; refused everywhere so keys mean one thing.
    if (key.size() >= 2 && key[1] == ':' &&
        ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= 'a' && key[0] <= 'z')))
        return false;
    if (key.find('\0') != std::string_view::npos) return false;
    bool plain = true;
    for_each_segment(key, [&](std::string_view seg, bool) {
        if (seg.empty() || seg == "." || seg == "..") plain = false;
    });
    return plain;
}

fs::path LocalBlobStore::path_of(std::string_view key) const {
    std::string rel(key);
    for (char& c : rel)
        if (c == '\\') c = '/';
    return root_ / rel;
}

// At the root, named after no key: a key can neither name a temporary file nor have one as a
// segment (can_hold), so `occupied` never sees an upload in flight, and the file is renamed into
// any directory of the store.
Result<StagedBlob> LocalBlobStore::stage(platform::ByteView content) {
    auto tmp = write_temporary(root_, content);
    if (!tmp) return std::unexpected(tmp.error());
    disk_full_watch().written();
    return StagedBlob(std::move(*tmp));
}

Result<void> LocalBlobStore::place(StagedBlob& staged, std::string_view key) {
    if (!is_valid_blob_key(key)) return std::unexpected(invalid_key());
    if (staged.file().empty()) return std::unexpected(StorageError::blob_io("blob already placed"));
    auto target = path_of(key);
    if (auto made = make_directories(target.parent_path()); !made) return made;
    if (::rename(staged.file().c_str(), target.c_str()) != 0)
        return std::unexpected(write_error(errno));
    staged.placed();
    return {};
}

Result<platform::Bytes> LocalBlobStore::get(std::string_view key) {
    if (!is_valid_blob_key(key)) return std::unexpected(invalid_key());
    auto path = path_of(key);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::unexpected(StorageError::blob_not_found(std::string(key)));
    return read_file(path);
}

// As for get: a key whose path cannot be looked at holds no blob.
Result<platform::FileAtPath> LocalBlobStore::locate(std::string_view key) {
    if (!is_valid_blob_key(key)) return std::unexpected(invalid_key());
    auto file = platform::FileAtPath::look(path_of(key));
    if (!file) {
        if (file.error() == EISDIR) return std::unexpected(os_error(EISDIR));
        return std::unexpected(StorageError::blob_not_found(std::string(key)));
    }
    return std::move(*file);
}

Result<platform::OpenFile> LocalBlobStore::open(std::string_view key) {
    if (!is_valid_blob_key(key)) return std::unexpected(invalid_key());
    auto file = platform::OpenFile::open(path_of(key));
    if (!file) {
        if (file.error() == EISDIR) return std::unexpected(os_error(EISDIR));
        if (file.error() != ENOENT && file.error() != ENOTDIR)
            return std::unexpected(os_error(file.error()));
        return std::unexpected(StorageError::blob_not_found(std::string(key)));
    }
    return std::move(*file);
}

Result<void> LocalBlobStore::remove(std::string_view key) {
    if (!is_valid_blob_key(key)) return std::unexpected(invalid_key());
    auto path = path_of(key);
    if (::unlink(path.c_str()) != 0) return std::unexpected(os_error(errno));
    return {};
}

// Every segment must fit in one file name and the path within the path limit (which counts the
// terminating NUL), the last segment and the path with room for a temporary name's additions: the
// bound of the keys clients' notes already hold, from when temporary files sat beside their blobs.
bool LocalBlobStore::can_hold(std::string_view key) const {
    if (!is_valid_blob_key(key)) return false;
    const std::size_t name_max = path_limit(root_, _PC_NAME_MAX, NAME_MAX);
    const std::size_t path_max = path_limit(root_, _PC_PATH_MAX, PATH_MAX);
    if (path_of(key).native().size() + kTempExtra >= path_max) return false;
    bool fits = true;
    for_each_segment(key, [&](std::string_view seg, bool last) {
        if (is_temp_name(seg) || seg.size() + (last ? kTempExtra : 0) > name_max) fits = false;
    });
    return fits;
}

// One metadata lookup: a blob at a prefix shows as a path component that is not a directory.
Result<bool> LocalBlobStore::occupied(std::string_view key) {
    if (!is_valid_blob_key(key)) return std::unexpected(invalid_key());
    struct stat st {};
    if (::lstat(path_of(key).c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    if (errno == ENOTDIR) return true;
    return std::unexpected(os_error(errno));
}

Result<std::size_t> LocalBlobStore::remove_stale_uploads() {
    std::error_code ec;
    if (!fs::exists(root_, ec)) {
        if (ec) return std::unexpected(StorageError::blob_io(ec.message()));
        return std::size_t{0};
    }
    std::size_t removed = 0;
    std::optional<StorageError> failure;
    fs::recursive_directory_iterator it(root_, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
        if (!is_temp_name(it->path().filename().native())) continue;
        // One file that cannot go does not keep the others.
        if (fs::remove(it->path(), entry_ec))
            ++removed;
        else if (entry_ec && !failure)
            failure = StorageError::blob_io(it->path().string() + ": " + entry_ec.message());
    }
    if (ec) return std::unexpected(StorageError::blob_io(ec.message()));
    if (failure) return std::unexpected(*failure);
    return removed;
}

}  // namespace kuv::storage
