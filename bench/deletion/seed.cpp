// The deletion scenario's caller (see caller.hpp): the deleter owns a board of many notes (one
// block each) and a note of many blocks (top-level blocks of 99 children each); the reader owns
// a note of its own, which it reads while the deleter's things go.
//
// Usage: bench_deletion_seed <data dir> <server URL>
// BENCH_NOTES sets the board's notes (default 20,000), BENCH_BLOCKS the note's blocks (default
// 100,000).
#include <cstdlib>
#include <string>

#include "blocks/seed.hpp"
#include "caller.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/blocks.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/query.hpp"

namespace {

using kuv::storage::Uuid;
namespace storage = kuv::storage;
namespace platform = kuv::platform;

struct Seeded {
    Uuid deleter, deleter_device, reader, reader_device;
    Uuid board, large_note, reader_note;
};

storage::Result<void> add_identity(storage::Connection& c, const Uuid& id, const Uuid& device,
                                   const char* name) {
    if (auto r = storage::insert_identity(c, id.to_string(), name); !r)
        return std::unexpected(r.error());
    storage::Device d{
        device, id, std::string(64, '0'), std::string(64, 'a'), "bench", platform::now_utc()};
    return storage::insert_device(c, d);
}

storage::Result<Seeded> seed(const storage::Pool& pool, int notes, int blocks) {
    Seeded s{Uuid::new_v4(), Uuid::new_v4(), Uuid::new_v4(), Uuid::new_v4(),
             Uuid::new_v4(), Uuid::new_v4(), Uuid::new_v4()};
    return pool.run([&](storage::Connection& c) -> storage::Result<Seeded> {
        auto tx = storage::Transaction::begin(c, /*immediate=*/true);
        if (!tx) return std::unexpected(tx.error());
        const Uuid note_board = Uuid::new_v4(), reader_board = Uuid::new_v4();
        if (auto r = add_identity(c, s.deleter, s.deleter_device, "bench deleter"); !r)
            return std::unexpected(r.error());
        if (auto r = add_identity(c, s.reader, s.reader_device, "bench reader"); !r)
            return std::unexpected(r.error());
        for (const auto& [board, owner] :
             {std::pair{s.board, s.deleter}, {note_board, s.deleter}, {reader_board, s.reader}})
            if (auto r = storage::insert_board(
                    c, storage::Board{board, owner, "Bench", 0, platform::now_utc()});
                !r)
                return std::unexpected(r.error());
        for (int i = 0; i < notes; ++i) {
            storage::Note n = kuv::bench::make_note(s.board);
            if (auto r = storage::insert_note(c, n); !r) return std::unexpected(r.error());
            if (auto r = storage::insert_block(c, kuv::bench::make_block(n.id, std::nullopt, 1.0));
                !r)
                return std::unexpected(r.error());
        }
        storage::Note large = kuv::bench::make_note(note_board);
        large.id = s.large_note;
        if (auto r = storage::insert_note(c, large); !r) return std::unexpected(r.error());
        std::optional<Uuid> parent;
        for (int i = 0; i < blocks; ++i) {
            auto b = kuv::bench::make_block(large.id, i % 100 == 0 ? std::nullopt : parent,
                                            i % 100 + 1.0);
            if (i % 100 == 0) parent = b.id;
            if (auto r = storage::insert_block(c, b); !r) return std::unexpected(r.error());
        }
        storage::Note own = kuv::bench::make_note(reader_board);
        own.id = s.reader_note;
        if (auto r = storage::insert_note(c, own); !r) return std::unexpected(r.error());
        if (auto r = tx->commit(); !r) return std::unexpected(r.error());
        return s;
    });
}

int from_env(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int notes = from_env("BENCH_NOTES", 20'000);
    const int blocks = from_env("BENCH_BLOCKS", 100'000);
    return kuv::bench::run_caller(
        argc, argv,
        [&](const storage::Pool& pool,
            const kuv::auth::OAuthSigner& signer) -> std::expected<void, std::string> {
            auto s = seed(pool, notes, blocks);
            if (!s) return std::unexpected(s.error().display());
            auto deleter = kuv::bench::token_for(signer, s->deleter, s->deleter_device);
            auto reader = kuv::bench::token_for(signer, s->reader, s->reader_device);
            if (!deleter || !reader) return std::unexpected("cannot sign the tokens");
            std::printf(
                "KUV_TOKEN=%s\nKUV_READER_TOKEN=%s\nKUV_BOARD=%s\nKUV_LARGE_NOTE=%s\n"
                "KUV_READER_NOTE=%s\n",
                deleter->c_str(), reader->c_str(), s->board.to_string().c_str(),
                s->large_note.to_string().c_str(), s->reader_note.to_string().c_str());
            return {};
        });
}
