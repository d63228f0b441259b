// Seeds a running kuv-server's database with the blocks benchmark rows and prints, one
// "NAME=value" per line, access tokens for the share holder and the owner and the ids the load
// scripts need.
//
// Usage: bench_blocks_caller <data dir> <server URL>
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
    const std::filesystem::path blobs = dir + "/blobs";
    auto s = kuv::bench::seed_blocks(*pool, &blobs);
    if (!s) {
        std::fprintf(stderr, "%s\n", s.error().display().c_str());
        return 1;
    }
    std::ifstream in(dir + "/oauth_signing_key.pem");
    std::stringstream pem;
    pem << in.rdbuf();
    auto signer = kuv::auth::OAuthSigner::from_ed25519_pem(pem.str(), url, url);
    if (!signer) {
        std::fprintf(stderr, "%s\n", signer.error().c_str());
        return 1;
    }
    auto reader = signer->issue(s->reader, s->reader_device, "bench", "*");
    auto owner = signer->issue(s->owner, s->owner_device, "bench", "*");
    if (!reader || !owner) {
        std::fprintf(stderr, "cannot sign the tokens\n");
        return 1;
    }
    std::printf(
        "KUV_READER_TOKEN=%s\nKUV_TOKEN=%s\nKUV_LIST_NOTE=%s\nKUV_WRITE_NOTE=%s\n"
        "KUV_PATCH_BLOCK=%s\nKUV_LARGE_NOTE=%s\n",
        reader->token.c_str(), owner->token.c_str(), s->list_note.to_string().c_str(),
        s->write_note.to_string().c_str(), s->patch_block.to_string().c_str(),
        s->large_note.to_string().c_str());
    return 0;
}
