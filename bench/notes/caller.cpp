// Seeds a running kuv-server's database with the benchmark rows and prints, one "NAME=value" per
// line, an access token for the seeded device and the ids the load scripts need.
//
// Usage: bench_notes_caller <data dir> <server URL>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "kuv/auth/oauth_tokens.hpp"
#include "seed.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <data dir> <server URL>\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1], url = argv[2];
    auto pool = kuv::storage::connect_pool("sqlite://" + dir + "/kuv.db");
    if (!pool) {
        std::fprintf(stderr, "%s\n", pool.error().display().c_str());
        return 1;
    }
    auto s = kuv::bench::seed(*pool, "bench");
    if (!s) {
        std::fprintf(stderr, "%s\n", s.error().display().c_str());
        return 1;
    }
    std::ifstream in(dir + "/oauth_signing_key.pem");
    std::stringstream pem;
    pem << in.rdbuf();
    // The server's issuer and audience are its public URL.
    auto signer = kuv::auth::OAuthSigner::from_ed25519_pem(pem.str(), url, url);
    if (!signer) {
        std::fprintf(stderr, "%s\n", signer.error().c_str());
        return 1;
    }
    auto token = signer->issue(s->identity, s->device, "bench", "*");
    if (!token) {
        std::fprintf(stderr, "%s\n", token.error().c_str());
        return 1;
    }
    std::printf(
        "KUV_TOKEN=%s\nKUV_LIST_BOARD=%s\nKUV_WRITE_BOARD=%s\nKUV_READ_NOTE=%s\n"
        "KUV_PATCH_NOTE=%s\nKUV_LARGE_BOARD=%s\nKUV_IDENTITY=%s\nKUV_DEVICE=%s\n",
        token->token.c_str(), s->list_board.to_string().c_str(), s->write_board.to_string().c_str(),
        s->read_note.to_string().c_str(), s->patch_note.to_string().c_str(),
        s->large_board.to_string().c_str(), s->identity.to_string().c_str(),
        s->device.to_string().c_str());
    return 0;
}
