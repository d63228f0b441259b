// The deletion scenario's caller (see caller.hpp): an owner with a note of many blocks, and
// another identity with a board of its own for the writes that run beside the deletion.
//
// Usage: bench_blocks_large_note <data dir> <server URL>
// BENCH_BLOCKS sets the number of blocks (default 100,000): top-level blocks of 99 children each.
#include <cstdlib>
#include <string>

#include "caller.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/blocks.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/query.hpp"
#include "seed.hpp"

namespace {

using kuv::storage::Uuid;
namespace storage = kuv::storage;
namespace platform = kuv::platform;

// The owner's own board is not kept here, as the deletion needs only the note, while the other
// identity's board is printed for its writes.
struct Seeded {
    Uuid owner, owner_device, other, other_device, note, other_board;
};

// The six ids are drawn before the transaction starts, so the rows and the returned struct share
// them. The result comes back only after the commit succeeded.
storage::Result<Seeded> seed(const storage::Pool& pool, int blocks) {
    Seeded s{Uuid::new_v4(), Uuid::new_v4(), Uuid::new_v4(),
             Uuid::new_v4(), Uuid::new_v4(), Uuid::new_v4()};
    return pool.run([&](storage::Connection& c) -> storage::Result<Seeded> {
        auto tx = storage::Transaction::begin(c, /*immediate=*/true);
        if (!tx) return std::unexpected(tx.error());
        const Uuid board = Uuid::new_v4();
        // Each identity gets a device and a board of its own, so the side writes touch neither the
        // board nor the note being deleted. The identity goes in first because the device and
        // board rows name it.
        for (const auto& [id, device, name, board_id] :
             {std::tuple{s.owner, s.owner_device, "bench deleter", board},
              {s.other, s.other_device, "bench writer", s.other_board}}) {
            if (auto r = storage::insert_identity(c, id.to_string(), name); !r)
                return std::unexpected(r.error());
            storage::Device d{device,
                              id,
                              std::string(64, '0'),
                              std::string(64, 'a'),
                              "bench",
                              platform::now_utc()};
            if (auto r = storage::insert_device(c, d); !r) return std::unexpected(r.error());
            if (auto r = storage::insert_board(
                    c, storage::Board{board_id, id, "Blocks", 0, platform::now_utc()});
                !r)
                return std::unexpected(r.error());
        }
        // make_note draws an id of its own; it is replaced before the insert so that the stored
        // note is the one returned in `s`.
        storage::Note n = kuv::bench::make_note(board);
        n.id = s.note;
        if (auto r = storage::insert_note(c, n); !r) return std::unexpected(r.error());
        std::optional<Uuid> parent;
        // Blocks come in groups of 100. Block 0 has no parent and position 1.0, blocks 1 to 99 are
        // its children at 2.0 to 100.0, and block 100 opens the next group at 1.0. A count of 250
        // gives three top-level blocks with 99, 99 and 49 children.
        for (int i = 0; i < blocks; ++i) {
            auto b =
                kuv::bench::make_block(n.id, i % 100 == 0 ? std::nullopt : parent, i % 100 + 1.0);
            // Set after the block is built and before its children are, so a parent row is in
            // place by the time a child names it.
            if (i % 100 == 0) parent = b.id;
            if (auto r = storage::insert_block(c, b); !r) return std::unexpected(r.error());
        }
        // One commit covers all the blocks, which spares SQLite a separate transaction for each
        // insert.
        if (auto r = tx->commit(); !r) return std::unexpected(r.error());
        return s;
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Unset means 100,000. Text that atoi cannot read as a number gives 0, and the note is then
    // seeded without blocks.
    const char* wanted = std::getenv("BENCH_BLOCKS");
    const int blocks = wanted ? std::atoi(wanted) : 100'000;
    return kuv::bench::run_caller(
        argc, argv,
        [blocks](const storage::Pool& pool,
                 const kuv::auth::OAuthSigner& signer) -> std::expected<void, std::string> {
            auto s = seed(pool, blocks);
            if (!s) return std::unexpected(s.error().display());
            auto owner = kuv::bench::token_for(signer, s->owner, s->owner_device);
            auto other = kuv::bench::token_for(signer, s->other, s->other_device);
            if (!owner || !other) return std::unexpected("cannot sign the tokens");
            std::printf("KUV_TOKEN=%s\nKUV_OTHER_TOKEN=%s\nKUV_LARGE_NOTE=%s\nKUV_OTHER_BOARD=%s\n",
                        owner->c_str(), other->c_str(), s->note.to_string().c_str(),
                        s->other_board.to_string().c_str());
            return {};
        });
}
