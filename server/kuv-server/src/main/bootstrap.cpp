/*
 * Registers the server's local identity, device and board on a first start and answers with that
 * identity's id on later ones. The marker file in the data directory picks the path: absent, an
 * account is created and a token signed before the marker is written; holding an id, the id is
 * returned without a query; holding none, the identity is looked up by public key and the marker
 * filled in. The marker is written last, so it names only an identity that the database already
 * holds. Failures travel up as text.
 */
#include "main/bootstrap.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "kuv/api/device_token.hpp"
#include "kuv/api/ops/accounts.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/keys.hpp"
#include "kuv/platform/log.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/utf8.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/platform/uuid_text.hpp"
#include "kuv/storage/db/identity.hpp"

namespace kuv::server {
namespace fs = std::filesystem;

std::string local_hostname(const char* hostname_variable, const fs::path& hostname_file) {
    // Bytes that are not text are no name: the device name is shown to people as text.
    if (hostname_variable && platform::is_valid_utf8(hostname_variable)) return hostname_variable;
    // A directory opens like a file but reads as nothing.
    std::error_code ec;
    // The error code overload keeps a missing file from throwing here; such a file then fails to
    // open below and gives the same fallback.
    if (fs::is_directory(hostname_file, ec)) return "kuv-server";
    std::ifstream in(hostname_file, std::ios::binary);
    if (!in) return "kuv-server";
    std::string s{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!platform::is_valid_utf8(s)) return "kuv-server";
    constexpr const char* kWhiteSpace = " \t\n\v\f\r";
    auto begin = s.find_first_not_of(kWhiteSpace);
    // A readable file of nothing but white space gives an empty name, not the fallback.
    if (begin == std::string::npos) return "";
    auto end = s.find_last_not_of(kWhiteSpace);
    // For " box\n" begin is 1 and end is 3, so three characters are kept.
    return s.substr(begin, end - begin + 1);
}

std::string local_hostname() {
    return local_hostname(std::getenv("HOSTNAME"), "/etc/hostname");
}

namespace {

// Replaces whatever the marker held with the id's text, without a newline. Closing before the last
// check brings out write errors that buffering had held back until then.
std::expected<void, std::string> write_marker(const fs::path& marker, const platform::Uuid& id) {
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    if (out) out << id.to_string();
    if (out) out.close();
    if (!out) return std::unexpected(marker.string() + ": " + std::strerror(errno));
    return {};
}

// The id a marker holds; none when it is empty or holds no id.
std::expected<std::optional<platform::Uuid>, std::string> read_marker(const fs::path& marker) {
    std::ifstream in(marker, std::ios::binary);
    if (!in) return std::unexpected(marker.string() + ": " + std::strerror(errno));
    std::string text(std::istreambuf_iterator<char>(in), {});
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::nullopt;
    auto end = text.find_last_not_of(" \t\r\n");
    // Text that is no UUID gives none as well, so bootstrap handles a garbled marker just as it
    // does an empty one.
    return platform::parse_uuid_text(std::string_view(text).substr(begin, end - begin + 1));
}

// Fills in a marker that names nobody. An error means that the query or the write failed. None
// means that no identity holds the key, or that its stored id does not parse; the marker is then
// left as it was, and the next start looks again.
std::expected<std::optional<platform::Uuid>, std::string> adopt_local_identity(
    const fs::path& marker, const storage::Pool& pool,
    const std::array<std::uint8_t, 32>& identity_public_key) {
    auto found = pool.run([&](storage::Connection& c) {
        return storage::fetch_oldest_identity_with_public_key(c, identity_public_key);
    });
    if (!found) return std::unexpected(found.error().display());
    if (!*found) return std::nullopt;
    auto id = platform::parse_uuid_text((*found)->id);
    if (!id) return std::nullopt;
    if (auto r = write_marker(marker, *id); !r) return std::unexpected(r.error());
    platform::log_for()->info("bootstrap: local identity recorded identity_id={}", (*found)->id);
    return id;
}

}  // namespace

std::expected<std::optional<platform::Uuid>, std::string> bootstrap(
    const fs::path& data_dir, const storage::Pool& pool, std::string_view server_key_pem,
    const std::array<std::uint8_t, 32>& identity_public_key) {
    fs::path marker = data_dir / ".bootstrapped";
    std::error_code ec;
    if (fs::exists(marker, ec)) {
        auto recorded = read_marker(marker);
        if (!recorded) return std::unexpected(recorded.error());
        if (*recorded) return recorded;
        // The marker shows that a first start already took place, so creating an account here
        // would register a second local identity.
        return adopt_local_identity(marker, pool, identity_public_key);
    }

    auto device_key = platform::ed25519_generate();  // only its public half is kept
    // Identity, device and board in one transaction; a failure leaves none of them and no
    // marker, so the next start tries again.
    auto account = api::ops::create_account(
        pool,
        api::ops::NewAccount{local_hostname(), std::string(64, '0'),
                             platform::hex_encode(device_key.public_key), identity_public_key});
    if (!account) return std::unexpected(account.error().display());
    std::string id_text = account->identity_id.to_string();

    // The token proves the key works; it is neither stored nor logged.
    auto token = api::sign_device_jwt(
        api::DeviceClaims::create(account->device_id.to_string(), id_text), server_key_pem);
    if (!token) return std::unexpected(token.error().display());

    if (auto r = write_marker(marker, account->identity_id); !r) return std::unexpected(r.error());
    platform::log_for()->info("bootstrap: local device registered identity_id={}", id_text);
    return account->identity_id;
}

}  // namespace kuv::server
