// The floor of the notes benchmark: each measured route's storage calls, in the handler's order,
// on a pool with the server's settings, in-process and without HTTP, JSON or token checks. Keep
// each operation in step with its handler (routes/notes.cpp) and with the bearer authenticator,
// which reads the caller's device on every request.
//
// Usage: bench_notes_floor <dir> <operation> <threads> <seconds> <warm-up seconds>
//   operation: get_note | list_notes | create_note | patch_note
// The database "<dir>/kuv.db" is made and seeded on first use and kept for later runs, so the
// write runs grow it as they grow the server's. Prints "<ops per second> <p99 ms> <errors>".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "floor_runner.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/blob_store.hpp"
#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/db/shares.hpp"
#include "kuv/storage/migrations.hpp"
#include "kuv/storage/query.hpp"
#include "seed.hpp"

namespace {

using kuv::bench::Outcome;
using kuv::bench::Seeded;
using kuv::storage::Pool;
using kuv::storage::Uuid;
namespace storage = kuv::storage;

// One request's storage work; false when a step failed or refused.
using Operation = std::function<bool(const Pool&, const Seeded&, unsigned thread, long counter)>;

// The bearer authenticator: the token's device must exist and belong to its identity.
bool authenticate(const Pool& pool, const Seeded& s) {
    auto d = pool.run(storage::fetch_device, s.device);
    return d && *d && (*d)->identity_id == s.identity;
}

// GET "/notes/:id": the note, the read test (board access), the "encrypted" flag (ownership).
bool get_note(const Pool& pool, const Seeded& s, unsigned, long) {
    if (!authenticate(pool, s)) return false;
    const std::string me = s.identity.to_string();
    auto note = pool.run(storage::fetch_note, s.read_note);
    if (!note || !*note) return false;
    const std::string board = (*note)->board_id.to_string();
    auto access = pool.run(storage::can_access_board, board, me);
    if (!access || !*access) return false;
    auto owner = pool.run(storage::is_board_owner, board, me);
    return owner && *owner;
}

// GET "/notes?board_id=": board access, the notes, ownership, the notes the owner shared.
bool list_notes(const Pool& pool, const Seeded& s, unsigned, long) {
    if (!authenticate(pool, s)) return false;
    const std::string me = s.identity.to_string(), board = s.list_board.to_string();
    auto access = pool.run(storage::can_access_board, board, me);
    if (!access || !*access) return false;
    auto notes = pool.run(storage::fetch_board_notes, s.list_board);
    if (!notes || notes->size() != static_cast<std::size_t>(kuv::bench::kListNotes)) return false;
    auto owner = pool.run(storage::is_board_owner, board, me);
    if (!owner || !*owner) return false;
    auto shared = pool.run(storage::list_owner_shared_note_ids, board, me);
    return shared.has_value();
}

// POST "/notes": ownership, the blob key check, the insert, the key check again.
bool create_note(const Pool& pool, const Seeded& s, unsigned thread, long counter) {
    if (!authenticate(pool, s)) return false;
    auto owner =
        pool.run(storage::is_board_owner, s.write_board.to_string(), s.identity.to_string());
    if (!owner || !*owner) return false;
    std::string key = "floor-" + std::to_string(thread) + "-" + std::to_string(counter) + "-" +
                      Uuid::new_v4().to_string();
    if (!storage::is_valid_blob_key(key)) return false;
    auto clashes = pool.run([&](storage::Connection& c) {
        return storage::count_blob_key_clashes(c, key, std::nullopt);
    });
    if (!clashes || *clashes != 0) return false;
    storage::Note n;
    n.id = Uuid::new_v4();
    n.note_type = storage::NoteType::Text;
    n.color = "#FFFFFF";
    n.board_id = s.write_board;
    n.blob_key = key;
    n.created_at = kuv::platform::now_utc();
    n.updated_at = n.created_at;
    if (!pool.run(storage::insert_note, n)) return false;
    auto again = pool.run(storage::count_blob_key_clashes, key, n.id);
    return again && *again == 0;
}

// PATCH "/notes/:id" with a position and a colour: one IMMEDIATE transaction holding the note's
// read, the write test (ownership) and both updates.
bool patch_note(const Pool& pool, const Seeded& s, unsigned, long counter) {
    if (!authenticate(pool, s)) return false;
    auto conn = pool.acquire();
    if (!conn) return false;
    auto tx = storage::Transaction::begin(**conn, /*immediate=*/true);
    if (!tx) return false;
    auto note = storage::fetch_note(**conn, s.patch_note);
    if (!note || !*note) return false;
    auto owner =
        storage::is_board_owner(**conn, (*note)->board_id.to_string(), s.identity.to_string());
    if (!owner || !*owner) return false;
    if (!storage::update_note_position(**conn, static_cast<std::int32_t>(counter % 1000),
                                       s.patch_note))
        return false;
    if (!storage::update_note_color(**conn, "#A0B0C0", s.patch_note)) return false;
    return tx->commit().has_value();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <dir> <operation> <threads> <seconds> <warm-up>\n",
                     argv[0]);
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::string name = argv[2];
    unsigned threads = static_cast<unsigned>(std::stoul(argv[3]));
    double seconds = std::stod(argv[4]), warmup = std::stod(argv[5]);

    Operation op = name == "get_note"      ? Operation(get_note)
                   : name == "list_notes"  ? Operation(list_notes)
                   : name == "create_note" ? Operation(create_note)
                   : name == "patch_note"  ? Operation(patch_note)
                                           : Operation();
    if (!op) {
        std::fprintf(stderr, "unknown operation %s\n", name.c_str());
        return 2;
    }

    std::filesystem::create_directories(dir);
    bool fresh = !std::filesystem::exists(dir / "kuv.db");
    auto pool = storage::connect_pool("sqlite://" + (dir / "kuv.db").string());
    if (!pool) {
        std::fprintf(stderr, "%s\n", pool.error().display().c_str());
        return 1;
    }
    Seeded s;
    if (fresh) {
        if (auto m = storage::run_migrations(*pool); !m) {
            std::fprintf(stderr, "%s\n", m.error().display().c_str());
            return 1;
        }
        auto seeded = kuv::bench::seed(*pool, "bench");
        if (!seeded) {
            std::fprintf(stderr, "%s\n", seeded.error().display().c_str());
            return 1;
        }
        s = *seeded;
        std::ofstream(dir / "ids")
            << s.identity.to_string() << ' ' << s.device.to_string() << ' '
            << s.list_board.to_string() << ' ' << s.write_board.to_string() << ' '
            << s.read_note.to_string() << ' ' << s.patch_note.to_string() << '\n';
    } else {
        std::ifstream in(dir / "ids");
        std::string ids[6];
        for (auto& id : ids) in >> id;
        Uuid* fields[] = {&s.identity,    &s.device,    &s.list_board,
                          &s.write_board, &s.read_note, &s.patch_note};
        for (int i = 0; i < 6; ++i) {
            auto u = Uuid::parse(ids[i]);
            if (!u) {
                std::fprintf(stderr, "bad ids file in %s\n", dir.c_str());
                return 1;
            }
            *fields[i] = *u;
        }
    }

    // Counters start past earlier runs' so the blob keys of new notes never repeat.
    long counter = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    if (warmup > 0)
        kuv::bench::run(*pool, s, op, threads, std::chrono::duration<double>(warmup), counter);
    Outcome o =
        kuv::bench::run(*pool, s, op, threads, std::chrono::duration<double>(seconds), counter);
    std::printf("%.1f %.3f %ld\n", o.ops_per_second, o.p99_ms, o.errors);
    return o.errors == 0 ? 0 : 1;
}
