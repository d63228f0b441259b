/*
 * Loads each of the server's keys from its file, or makes a new one when the file does not exist.
 * Both loaders read the file if present, check its content and derive the public half from the
 * secret; otherwise they generate a key and create the file exclusively. A new key is returned
 * only after its file has been written and synced. The working copies of secret bytes held here
 * are overwritten on the successful paths.
 */
#include "main/key_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "kuv/platform/crypto.hpp"
#include "kuv/platform/file_read.hpp"
#include "kuv/platform/keys.hpp"
#include "kuv/platform/utf8.hpp"

namespace kuv::server {
namespace fs = std::filesystem;
namespace {

std::string os_error(const fs::path& path, int err) {
    return path.string() + ": " + std::strerror(err);
}

// The whole file, or nullopt-with-ENOENT when it does not exist; any other failure is an error.
std::expected<std::optional<std::string>, std::string> read_if_present(const fs::path& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) {
        if (bytes.error() == ENOENT) return std::optional<std::string>{};
        return std::unexpected(os_error(path, bytes.error()));
    }
    std::optional<std::string> out(std::in_place, bytes->begin(), bytes->end());
    // The returned string now holds the secret, and this buffer would leave a second copy in freed
    // memory. A plain memset before the release could be optimised away.
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return out;
}

// Creates the file exclusively, readable by its owner only; an existing file is never replaced.
std::expected<void, std::string> create_secret_file(const fs::path& path, std::string_view data) {
    // O_EXCL makes this fail if the file has appeared since it was looked for. The mode applies
    // from creation on, so there is no moment in which others could open the file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(os_error(path, errno));
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close and unlink may overwrite errno. The partial file has to
            // go, or the next start would read it as the key.
            int err = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return std::unexpected(os_error(path, err));
        }
        // A write may take fewer bytes than asked: 32 bytes taken as 20 and then 12 need two
        // rounds.
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        return std::unexpected(os_error(path, err));
    }
    return {};
}

}  // namespace

std::expected<PemKeyPair, std::string> load_or_create_pem_key(const fs::path& path) {
    auto existing = read_if_present(path);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) {
        std::string& text = **existing;
        if (!platform::is_valid_utf8(text))
            return std::unexpected(path.string() + ": stream did not contain valid UTF-8");
        auto key = platform::ed25519_from_private_pem(text);
        if (!key) return std::unexpected(path.string() + ": " + key.error());
        // The key has been parsed by now, so the text can be moved out rather than copied.
        PemKeyPair out{std::move(text), platform::ed25519_public_pem(key->public_key)};
        OPENSSL_cleanse(key->seed.data(), key->seed.size());
        return out;
    }
    auto key = platform::ed25519_generate();
    PemKeyPair out{platform::ed25519_private_pem(key),
                   platform::ed25519_public_pem(key.public_key)};
    // From here on the PEM text carries the key, so the seed is wiped before the write, whose
    // failure returns early.
    OPENSSL_cleanse(key.seed.data(), key.seed.size());
    if (auto w = create_secret_file(path, out.private_pem); !w) return std::unexpected(w.error());
    return out;
}

std::expected<IdentityKey, std::string> load_or_create_identity_key(const fs::path& data_dir) {
    fs::path path = data_dir / "identity.key";
    auto existing = read_if_present(path);
    if (!existing) return std::unexpected(existing.error());
    IdentityKey key;
    if (*existing) {
        std::string& bytes = **existing;
        // The bytes are raw and nothing is trimmed: a trailing newline makes 33 and is refused.
        if (bytes.size() != 32) return std::unexpected("identity key file is corrupt");
        std::memcpy(key.secret.data(), bytes.data(), 32);
        OPENSSL_cleanse(bytes.data(), bytes.size());
    } else {
        platform::fill_random(key.secret);
        std::string_view raw(reinterpret_cast<const char*>(key.secret.data()), 32);
        // Returning the key despite a failed write would hand out a secret that the next start
        // could not load.
        if (auto w = create_secret_file(path, raw); !w) return std::unexpected(w.error());
    }
    key.public_key = platform::x25519_public_key(key.secret);
    return key;
}

}  // namespace kuv::server
