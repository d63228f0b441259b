// The notes benchmark's caller (see caller.hpp): one identity with its device and boards, and an
// access token for that device.
//
// Usage: bench_notes_caller <data dir> <server URL>
#include "caller.hpp"
#include "seed.hpp"

int main(int argc, char** argv) {
    return kuv::bench::run_caller(
        argc, argv,
        [](const kuv::storage::Pool& pool,
           const kuv::auth::OAuthSigner& signer) -> std::expected<void, std::string> {
            auto s = kuv::bench::seed(pool, "bench");
            if (!s) return std::unexpected(s.error().display());
            auto token = kuv::bench::token_for(signer, s->identity, s->device);
            if (!token) return std::unexpected(token.error());
            std::printf(
                "KUV_TOKEN=%s\nKUV_LIST_BOARD=%s\nKUV_WRITE_BOARD=%s\nKUV_READ_NOTE=%s\n"
                "KUV_PATCH_NOTE=%s\nKUV_LARGE_BOARD=%s\nKUV_IDENTITY=%s\nKUV_DEVICE=%s\n",
                token->c_str(), s->list_board.to_string().c_str(),
                s->write_board.to_string().c_str(), s->read_note.to_string().c_str(),
                s->patch_note.to_string().c_str(), s->large_board.to_string().c_str(),
                s->identity.to_string().c_str(), s->device.to_string().c_str());
            return {};
        });
}
