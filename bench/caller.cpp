/*
 * Gives the benchmark callers their common frame: run_caller opens the database and the signing
 * key in the data directory, then hands both to the caller's own function, which seeds rows and
 * prints. That function gets its access tokens from token_for, using the signer it was given.
 */
#include "caller.hpp"

#include <fstream>
#include <sstream>

namespace kuv::bench {

// The key is read from the data directory, so the file must exist before a caller starts. An
// unreadable file yields empty text, and the PEM parser's result is returned as it is.
std::expected<auth::OAuthSigner, std::string> signer_of(const std::string& data_dir,
                                                        const std::string& url) {
    std::ifstream in(data_dir + "/oauth_signing_key.pem");
    std::stringstream pem;
    pem << in.rdbuf();
    return auth::OAuthSigner::from_ed25519_pem(pem.str(), url, url);
}

std::expected<std::string, std::string> token_for(const auth::OAuthSigner& signer,
                                                  const platform::Uuid& identity,
                                                  const platform::Uuid& device,
                                                  const std::string& client) {
    auto token = signer.issue(identity, device, client, "*");
    if (!token) return std::unexpected(token.error());
    return std::move(token->token);
}

// Returns 2 for a wrong argument count and 1 for any later failure, with messages on stderr so
// that stdout holds only what the callback prints.
int run_caller(int argc, char** argv, const SeedAndPrint& seed_and_print) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <data dir> <server URL>\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1], url = argv[2];
    auto pool = storage::connect_pool("sqlite://" + dir + "/kuv.db");
    if (!pool) {
        std::fprintf(stderr, "%s\n", pool.error().display().c_str());
        return 1;
    }
    auto signer = signer_of(dir, url);
    if (!signer) {
        std::fprintf(stderr, "%s\n", signer.error().c_str());
        return 1;
    }
    if (auto done = seed_and_print(*pool, *signer); !done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace kuv::bench
