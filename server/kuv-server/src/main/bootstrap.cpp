#include "main/bootstrap.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "kuv/api/device_token.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/keys.hpp"
#include "kuv/platform/log.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/utf8.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/db/identity.hpp"

namespace kuv::server {
namespace fs = std::filesystem;

std::string local_hostname(const char* hostname_variable, const fs::path& hostname_file) {
    // Bytes that are not text are no name: the device name is shown to people as text.
    if (hostname_variable && platform::is_valid_utf8(hostname_variable)) return hostname_variable;
    // A directory opens like a file but reads as nothing.
    std::error_code ec;
    if (fs::is_directory(hostname_file, ec)) return "kuv-server";
    std::ifstream in(hostname_file, std::ios::binary);
    if (!in) return "kuv-server";
    std::string s{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!platform::is_valid_utf8(s)) return "kuv-server";
    constexpr const char* kWhiteSpace = " \t\n\v\f\r";
    auto begin = s.find_first_not_of(kWhiteSpace);
    if (begin == std::string::npos) return "";
    auto end = s.find_last_not_of(kWhiteSpace);
    return s.substr(begin, end - begin + 1);
}

std::string local_hostname() {
    return local_hostname(std::getenv("HOSTNAME"), "/etc/hostname");
}

std::expected<void, std::string> bootstrap(
    const fs::path& data_dir, const api::AppState& state,
    const std::array<std::uint8_t, 32>& identity_public_key) {
    fs::path marker = data_dir / ".bootstrapped";
    std::error_code ec;
    if (fs::exists(marker, ec)) return {};

    auto device_id = platform::Uuid::new_v4();
    auto identity_id = platform::Uuid::new_v4();
    auto device_key = platform::ed25519_generate();  // only its public half is kept
    storage::Device device{device_id,
                           identity_id,
                           std::string(64, '0'),
                           platform::hex_encode(device_key.public_key),
                           local_hostname(),
                           platform::now_utc()};
    if (auto r = state.pool.run(storage::insert_device, device); !r)
        return std::unexpected(r.error().display());

    // The token proves the key works; it is neither stored nor logged.
    auto token = api::sign_device_jwt(
        api::DeviceClaims::create(device_id.to_string(), identity_id.to_string()),
        state.server_key_pem);
    if (!token) return std::unexpected(token.error().display());

    std::string id_text = identity_id.to_string();
    auto inserted =
        state.pool.run(storage::insert_identity, id_text, "user-" + id_text.substr(0, 8));
    if (!inserted) return std::unexpected(inserted.error().display());
    // A clash of friendly names stores nothing; carrying on would leave a board and a device
    // whose identity does not exist. No marker is written, so the next start tries new ids.
    if (!*inserted)
        return std::unexpected("bootstrap: the friendly name user-" + id_text.substr(0, 8) +
                               " is already taken");
    if (auto r = state.pool.run(storage::update_identity_public_key, identity_public_key, id_text);
        !r)
        return std::unexpected(r.error().display());

    storage::Board board;
    board.id = platform::Uuid::new_v4();
    board.identity_id = identity_id;
    board.name = "Notes";
    board.position = 0;
    board.created_at = platform::now_utc();
    if (auto r = state.pool.run(storage::insert_board, board); !r)
        return std::unexpected(r.error().display());

    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(marker.string() + ": " + std::strerror(errno));
    out.close();
    platform::log_for()->info("bootstrap: local device registered identity_id={}", id_text);
    return {};
}

}  // namespace kuv::server
