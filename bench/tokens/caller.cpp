// The tokens benchmark's caller (see caller.hpp): the notes benchmark's rows, and one bearer token
// of each kind the benchmark sends, one "TOKEN_<kind>=<token>" line each, after "KUV_NOTE=<id>".
//
// Usage: bench_tokens_caller <data dir> <server URL>
#include <fstream>
#include <sstream>

#include "caller.hpp"
#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/jwt.hpp"
#include "kuv/platform/keys.hpp"
#include "kuv/platform/time.hpp"
#include "seed.hpp"

namespace {

using kuv::storage::Uuid;
namespace platform = kuv::platform;

std::expected<platform::Ed25519Key, std::string> key_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream pem;
    pem << in.rdbuf();
    return platform::ed25519_from_private_pem(pem.str());
}

// An access token's claims as the server writes them, with `iss`, `aud` and `exp` given.
nlohmann::ordered_json access_claims(const kuv::bench::Seeded& s, const std::string& iss,
                                     const std::string& aud, std::int64_t exp) {
    return {{"sub", s.identity.to_string()},
            {"device_id", s.device.to_string()},
            {"client_id", "bench"},
            {"scope", "*"},
            {"iat", exp - 900},
            {"exp", exp},
            {"iss", iss},
            {"aud", aud}};
}

// A signature no key made whose second half (S) is below the group order, so that its check is
// the whole arithmetic: S's top byte is 0.
std::string forged(const std::string& token) {
    auto bytes = platform::random_bytes(64);
    bytes[63] = 0;
    return token.substr(0, token.rfind('.') + 1) + platform::base64url_encode(bytes);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc == 3 ? argv[1] : "", url = argc == 3 ? argv[2] : "";
    return kuv::bench::run_caller(
        argc, argv,
        [&](const kuv::storage::Pool& pool,
            const kuv::auth::OAuthSigner& signer) -> std::expected<void, std::string> {
            auto s = kuv::bench::seed(pool, "bench");
            if (!s) return std::unexpected(s.error().display());
            auto access = kuv::bench::token_for(signer, s->identity, s->device);
            if (!access) return std::unexpected(access.error());
            auto oauth_key = key_file(dir + "/oauth_signing_key.pem");
            auto server_key = key_file(dir + "/server_key.pem");
            if (!oauth_key || !server_key) return std::unexpected("the key files do not read");
            const std::int64_t now = platform::unix_seconds(platform::now_utc());
            auto sign = [](const nlohmann::ordered_json& claims, const platform::Ed25519Key& k) {
                return *platform::jwt_encode_eddsa(claims, k);
            };
            const std::string device = sign({{"sub", s->device.to_string()},
                                             {"identity_id", s->identity.to_string()},
                                             {"exp", now + 2'592'000},
                                             {"iat", now}},
                                            *server_key);
            std::printf("KUV_NOTE=%s\n", s->read_note.to_string().c_str());
            const std::pair<const char*, std::string> tokens[] = {
                {"access", *access},
                {"device", device},
                {"expired", sign(access_claims(*s, url, url, now - 3600), *oauth_key)},
                {"forged", forged(*access)},
                {"forged_device", forged(device)},
                {"issuer",
                 sign(access_claims(*s, "https://other.example", url, now + 900), *oauth_key)},
                {"audience",
                 sign(access_claims(*s, url, "https://other.example", now + 900), *oauth_key)},
                {"garbage", platform::base64url_encode(platform::random_bytes(200))},
            };
            for (const auto& [kind, token] : tokens)
                std::printf("TOKEN_%s=%s\n", kind, token.c_str());
            return {};
        });
}
