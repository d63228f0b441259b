// The caller of backlinks.sh (see caller.hpp): one identity whose target note has <links>
// backlinks, one from each block of another of its notes, and whose empty note has none, so
// that the difference of the two answers' times is what the links cost.
//
// Usage: bench_blocks_backlinks <data dir> <server URL> <links>
#include <charconv>
#include <cstring>

#include "caller.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/block_links.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/query.hpp"
#include "seed.hpp"

namespace {

using kuv::storage::Uuid;

// Carries the ids from the seeding to the printing step: owner and device go into the token,
// target and empty are printed. The board and the linking note are left out because nothing after
// the seeding needs them.
struct SeededLinks {
    Uuid owner, device, target, empty;
};

// Puts all rows in through one connection and one transaction, and the first failing statement
// returns its error before the commit is reached.
kuv::storage::Result<SeededLinks> seed_links(const kuv::storage::Pool& pool, int links) {
    namespace storage = kuv::storage;
    SeededLinks s{Uuid::new_v4(), Uuid::new_v4(), {}, {}};
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error());
    storage::Connection& c = **conn;
    auto tx = storage::Transaction::begin(c, /*immediate=*/true);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = kuv::bench::add_identity(c, s.owner, s.device, "bench owner"); !r)
        return std::unexpected(r.error());
    const Uuid board = Uuid::new_v4();
    if (auto r = storage::insert_board(
            c, storage::Board{board, s.owner, "Backlinks", 0, kuv::platform::now_utc()});
        !r)
        return std::unexpected(r.error());
    // All three notes sit on the same board of the same owner, so the two measured notes differ in
    // their backlinks and not in who may read them.
    auto target = kuv::bench::make_note(board), source = kuv::bench::make_note(board),
         empty = kuv::bench::make_note(board);
    s.target = target.id;
    s.empty = empty.id;
    for (const auto& n : {target, source, empty})
        if (auto r = storage::insert_note(c, n); !r) return std::unexpected(r.error());
    // Each turn adds one block and one link from it, so the target ends with exactly `links`
    // backlinks. With 3 the blocks stand at 1.0, 2.0 and 3.0; with 0 the loop is skipped and both
    // measured notes are without links.
    for (int i = 0; i < links; ++i) {
        auto b = kuv::bench::make_block(source.id, std::nullopt, i + 1.0);
        if (auto r = storage::insert_block(c, b); !r) return std::unexpected(r.error());
        const storage::BlockLink link{Uuid::new_v4(),
                                      b.id,
                                      storage::TargetKind::Note,
                                      target.id.to_string(),
                                      storage::LinkKind::PageRef,
                                      kuv::platform::now_utc()};
        if (auto r = storage::replace_block_links(c, b.id, {link}); !r)
            return std::unexpected(r.error());
    }
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int links = -1;
    if (argc == 4) {
        const char* end = argv[3] + std::strlen(argv[3]);
        // The whole argument must be a number: "12x" stops before the end and is refused, and a
        // value too large for int reports an error. Both fall back to -1, which joins negative
        // input in the usage branch below, while 0 is accepted.
        if (auto [at, ec] = std::from_chars(argv[3], end, links); ec != std::errc{} || at != end)
            links = -1;
    }
    if (links < 0) {
        std::fprintf(stderr, "usage: %s <data dir> <server URL> <links>\n", argv[0]);
        return 2;
    }
    // Passes 3 and not argc, since run_caller insists on program name, data directory and URL; the
    // link count reaches the seeding through the capture instead.
    return kuv::bench::run_caller(
        3, argv,
        [links](const kuv::storage::Pool& pool,
                const kuv::auth::OAuthSigner& signer) -> std::expected<void, std::string> {
            auto s = seed_links(pool, links);
            if (!s) return std::unexpected(s.error().display());
            auto token = kuv::bench::token_for(signer, s->owner, s->device);
            if (!token) return std::unexpected("cannot sign the token");
            std::printf("KUV_TOKEN=%s\nKUV_TARGET_NOTE=%s\nKUV_EMPTY_NOTE=%s\n", token->c_str(),
                        s->target.to_string().c_str(), s->empty.to_string().c_str());
            return {};
        });
}
