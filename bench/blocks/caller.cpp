// The blocks benchmark's caller (see caller.hpp): a share holder and an owner with their notes,
// and an access token for each.
//
// Usage: bench_blocks_caller <data dir> <server URL>
#include "caller.hpp"
#include "seed.hpp"

int main(int argc, char** argv) {
    // The blobs of the export board go beside the database.
    const std::filesystem::path blobs =
        argc > 1 ? std::filesystem::path(argv[1]) / "blobs" : std::filesystem::path();
    return kuv::bench::run_caller(
        argc, argv,
        [&blobs](const kuv::storage::Pool& pool,
                 const kuv::auth::OAuthSigner& signer) -> std::expected<void, std::string> {
            auto s = kuv::bench::seed_blocks(pool, &blobs);
            if (!s) return std::unexpected(s.error().display());
            auto reader = kuv::bench::token_for(signer, s->reader, s->reader_device);
            auto owner = kuv::bench::token_for(signer, s->owner, s->owner_device);
            if (!reader || !owner) return std::unexpected("cannot sign the tokens");
            std::printf(
                "KUV_READER_TOKEN=%s\nKUV_TOKEN=%s\nKUV_LIST_NOTE=%s\nKUV_WRITE_NOTE=%s\n"
                "KUV_PATCH_BLOCK=%s\nKUV_LARGE_NOTE=%s\n",
                reader->c_str(), owner->c_str(), s->list_note.to_string().c_str(),
                s->write_note.to_string().c_str(), s->patch_block.to_string().c_str(),
                s->large_note.to_string().c_str());
            return {};
        });
}
