// The deletion scenario's caller (see caller.hpp): the deleter owns boards of many notes (one
// block each) and a note of many blocks (top-level blocks of 99 children each); the reader owns
// a note of its own, which it reads while the deleter's things go. Each of the two also owns a
// board of 20 notes that it lists while the deletions run (own.sh). Further deleters, each an
// identity of its own with one board, delete at once (many.sh).
//
// Usage: bench_deletion_seed <data dir> <server URL>
// BENCH_NOTES sets each large board's notes (default 20,000), BENCH_BOARDS the large boards
// (default 1; KUV_BOARD is the first, KUV_BOARDS all of them), BENCH_BLOCKS the note's blocks
// (default 100,000), BENCH_DELETERS the further deleters (default 0; KUV_DELETERS their tokens
// and boards, "token,board" separated by spaces), each with a board of BENCH_DELETER_NOTES
// notes (default BENCH_NOTES).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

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

inline constexpr int kListedNotes = 20;

// Every id fresh, the deleter's listed note once its board is written.
struct Seeded {
    Uuid deleter = Uuid::new_v4(), deleter_device = Uuid::new_v4();
    Uuid reader = Uuid::new_v4(), reader_device = Uuid::new_v4();
    std::vector<Uuid> boards;
    Uuid large_note = Uuid::new_v4(), reader_note = Uuid::new_v4();
    Uuid deleter_list = Uuid::new_v4(), deleter_list_note, reader_list = Uuid::new_v4();
    struct Other {
        Uuid identity = Uuid::new_v4(), device = Uuid::new_v4(), board = Uuid::new_v4();
    };
    std::vector<Other> others;
};

storage::Result<void> add_identity(storage::Connection& c, const Uuid& id, const Uuid& device,
                                   const char* name) {
    if (auto r = storage::insert_identity(c, id.to_string(), name); !r)
        return std::unexpected(r.error());
    storage::Device d{
        device, id, std::string(64, '0'), std::string(64, 'a'), "bench", platform::now_utc()};
    return storage::insert_device(c, d);
}

// A board of `owner`'s with `notes` notes of one block each; gives its first note.
storage::Result<Uuid> add_board(storage::Connection& c, const Uuid& board, const Uuid& owner,
                                int notes) {
    if (auto r =
            storage::insert_board(c, storage::Board{board, owner, "Bench", 0, platform::now_utc()});
        !r)
        return std::unexpected(r.error());
    Uuid first;
    for (int i = 0; i < notes; ++i) {
        storage::Note n = kuv::bench::make_note(board);
        if (i == 0) first = n.id;
        if (auto r = storage::insert_note(c, n); !r) return std::unexpected(r.error());
        if (auto r = storage::insert_block(c, kuv::bench::make_block(n.id, std::nullopt, 1.0)); !r)
            return std::unexpected(r.error());
    }
    return first;
}

storage::Result<Seeded> seed(const storage::Pool& pool, int boards, int notes, int blocks,
                             int deleters, int deleter_notes) {
    Seeded s;
    for (int i = 0; i < boards; ++i) s.boards.push_back(Uuid::new_v4());
    s.others.resize(static_cast<std::size_t>(deleters));
    return pool.run([&](storage::Connection& c) -> storage::Result<Seeded> {
        auto tx = storage::Transaction::begin(c, /*immediate=*/true);
        if (!tx) return std::unexpected(tx.error());
        const Uuid note_board = Uuid::new_v4(), reader_board = Uuid::new_v4();
        if (auto r = add_identity(c, s.deleter, s.deleter_device, "bench deleter"); !r)
            return std::unexpected(r.error());
        if (auto r = add_identity(c, s.reader, s.reader_device, "bench reader"); !r)
            return std::unexpected(r.error());
        for (const Uuid& board : s.boards)
            if (auto r = add_board(c, board, s.deleter, notes); !r)
                return std::unexpected(r.error());
        for (const auto& [board, owner] :
             {std::pair{note_board, s.deleter}, {reader_board, s.reader}})
            if (auto r = add_board(c, board, owner, 0); !r) return std::unexpected(r.error());
        int n = 0;
        for (const auto& o : s.others) {
            if (auto r = add_identity(c, o.identity, o.device,
                                      ("bench deleter " + std::to_string(++n)).c_str());
                !r)
                return std::unexpected(r.error());
            if (auto r = add_board(c, o.board, o.identity, deleter_notes); !r)
                return std::unexpected(r.error());
        }
        auto listed = add_board(c, s.deleter_list, s.deleter, kListedNotes);
        if (!listed) return std::unexpected(listed.error());
        s.deleter_list_note = *listed;
        if (auto r = add_board(c, s.reader_list, s.reader, kListedNotes); !r)
            return std::unexpected(r.error());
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
    const int boards = std::max(1, from_env("BENCH_BOARDS", 1));
    const int deleters = std::max(0, from_env("BENCH_DELETERS", 0));
    const int deleter_notes = from_env("BENCH_DELETER_NOTES", notes);
    return kuv::bench::run_caller(
        argc, argv,
        [&](const storage::Pool& pool,
            const kuv::auth::OAuthSigner& signer) -> std::expected<void, std::string> {
            auto s = seed(pool, boards, notes, blocks, deleters, deleter_notes);
            if (!s) return std::unexpected(s.error().display());
            auto deleter = kuv::bench::token_for(signer, s->deleter, s->deleter_device);
            auto reader = kuv::bench::token_for(signer, s->reader, s->reader_device);
            if (!deleter || !reader) return std::unexpected("cannot sign the tokens");
            std::string all, others;
            for (const Uuid& b : s->boards) all += (all.empty() ? "" : " ") + b.to_string();
            for (const auto& o : s->others) {
                auto token = kuv::bench::token_for(signer, o.identity, o.device);
                if (!token) return std::unexpected("cannot sign the tokens");
                others += (others.empty() ? "" : " ") + *token + "," + o.board.to_string();
            }
            std::printf(
                "KUV_TOKEN=%s\nKUV_READER_TOKEN=%s\nKUV_BOARD=%s\nKUV_BOARDS=%s\n"
                "KUV_LARGE_NOTE=%s\nKUV_READER_NOTE=%s\nKUV_LIST_BOARD=%s\nKUV_LIST_NOTE=%s\n"
                "KUV_READER_LIST_BOARD=%s\nKUV_DELETERS=%s\n",
                deleter->c_str(), reader->c_str(), s->boards.front().to_string().c_str(),
                all.c_str(), s->large_note.to_string().c_str(), s->reader_note.to_string().c_str(),
                s->deleter_list.to_string().c_str(), s->deleter_list_note.to_string().c_str(),
                s->reader_list.to_string().c_str(), others.c_str());
            return {};
        });
}
