// The floor of the blocks benchmark: each measured route's storage statements, in the operation's
// order, on a pool with the server's settings, in-process and without HTTP, JSON or token checks.
// Keep each in step with its operation (server/api/src/ops/blocks.cpp and block_permission.cpp)
// and with the bearer authenticator, which reads the caller's device on every request.
//
// Usage: bench_blocks_floor <dir> <operation> <threads> <seconds> <warm-up seconds>
//   operation: list_blocks | create_block | patch_block
// "<dir>/kuv.db" is made and seeded on first use and kept. Prints "<ops/s> <p99 ms> <errors>".
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unordered_map>

#include "floor_runner.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/block_permissions.hpp"
#include "kuv/storage/db/block_versions.hpp"
#include "kuv/storage/db/blocks.hpp"
#include "kuv/storage/db/board_shares.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/db/shares.hpp"
#include "kuv/storage/migrations.hpp"
#include "kuv/storage/query.hpp"
#include "seed.hpp"

namespace {

using kuv::bench::SeededBlocks;
using kuv::storage::Connection;
using kuv::storage::Pool;
using kuv::storage::Uuid;
namespace storage = kuv::storage;

using Operation = std::function<bool(const Pool&, const SeededBlocks&, unsigned, long)>;

bool authenticate(const Pool& pool, const Uuid& device, const Uuid& identity) {
    auto d = pool.run(storage::fetch_device, device);
    return d && *d && (*d)->identity_id == identity;
}

// The note permission's statements for a caller who is not the owner: the note's board, the
// ownership test, the share row.
bool share_holder_reads(Connection& c, const std::string& note, const std::string& me) {
    auto board = storage::fetch_note_board_id(c, note);
    if (!board || !*board) return false;
    auto owner = storage::is_board_owner(c, **board, me);
    if (!owner || *owner) return false;
    auto share = storage::fetch_note_share_permission(c, note, me);
    return share && *share == std::optional<std::string>("read");
}

// For the owner: the board and the ownership test (Delete, so the block rows are not read).
bool owner_writes(Connection& c, const std::string& note, const std::string& me) {
    auto board = storage::fetch_note_board_id(c, note);
    if (!board || !*board) return false;
    auto owner = storage::is_board_owner(c, **board, me);
    return owner && *owner;
}

// GET "/notes/:note_id/blocks" by the share holder: the note permission, the blocks, the note's
// explicit rows in one statement, the rule applied in memory.
bool list_blocks(const Pool& pool, const SeededBlocks& s, unsigned, long) {
    if (!authenticate(pool, s.reader_device, s.reader)) return false;
    const std::string me = s.reader.to_string();
    return pool
        .run([&](Connection& c) -> storage::Result<bool> {
            if (!share_holder_reads(c, s.list_note.to_string(), me)) return false;
            auto blocks = storage::fetch_note_blocks(c, s.list_note);
            if (!blocks) return std::unexpected(blocks.error());
            auto grants = storage::fetch_note_block_grants(c, s.list_note);
            if (!grants) return std::unexpected(grants.error());
            std::unordered_map<std::string, bool> mine;
            for (const auto& g : *grants) mine[g.block_id.to_string()] |= g.identity_id == me;
            std::size_t kept = 0;
            for (const auto& b : *blocks) {
                auto it = mine.find(b.id.to_string());
                if (it == mine.end() || it->second) ++kept;
            }
            return kept == kuv::bench::kListBlocks - kuv::bench::kHiddenFromReader;
        })
        .value_or(false);
}

// POST "/notes/:note_id/blocks" by the owner, appended after the last sibling.
bool create_block(const Pool& pool, const SeededBlocks& s, unsigned, long) {
    if (!authenticate(pool, s.owner_device, s.owner)) return false;
    return pool
        .run([&](Connection& c) -> storage::Result<bool> {
            auto tx = storage::Transaction::begin(c, /*immediate=*/true);
            if (!tx) return std::unexpected(tx.error());
            if (!owner_writes(c, s.write_note.to_string(), s.owner.to_string())) return false;
            auto max = storage::fetch_max_child_position(c, s.write_note, std::nullopt);
            if (!max) return std::unexpected(max.error());
            storage::Block b;
            b.id = Uuid::new_v4();
            b.note_id = s.write_note;
            b.position = *max + 1.0;
            b.content = storage::Bytes(96, 0x5a);
            b.created_at = kuv::platform::now_utc();
            b.updated_at = b.created_at;
            if (auto r = storage::insert_block(c, b); !r) return std::unexpected(r.error());
            return tx->commit().has_value();
        })
        .value_or(false);
}

// PATCH "/blocks/:id" with new content by the owner: the block, the rule, the newest version's
// time, the update and the read back, in one IMMEDIATE transaction (no version is due inside 60 s
// after the first).
bool patch_block(const Pool& pool, const SeededBlocks& s, unsigned, long counter) {
    if (!authenticate(pool, s.owner_device, s.owner)) return false;
    return pool
        .run([&](Connection& c) -> storage::Result<bool> {
            auto tx = storage::Transaction::begin(c, /*immediate=*/true);
            if (!tx) return std::unexpected(tx.error());
            auto block = storage::fetch_block(c, s.patch_block);
            if (!block || !*block) return false;
            if (!owner_writes(c, (*block)->note_id.to_string(), s.owner.to_string())) return false;
            auto newest = storage::fetch_last_version_time(c, s.patch_block);
            if (!newest) return std::unexpected(newest.error());
            if (!*newest) {
                storage::BlockVersion v{Uuid::new_v4(),       s.patch_block,
                                        (*block)->block_type, (*block)->content,
                                        (*block)->metadata,   kuv::platform::now_utc()};
                if (auto r = storage::insert_block_version(c, v); !r)
                    return std::unexpected(r.error());
            }
            storage::Bytes content(96, static_cast<std::uint8_t>(counter));
            if (auto r = storage::update_block_content(c, s.patch_block, content,
                                                       (*block)->metadata, (*block)->block_type);
                !r)
                return std::unexpected(r.error());
            auto after = storage::fetch_block(c, s.patch_block);
            if (!after || !*after) return false;
            return tx->commit().has_value();
        })
        .value_or(false);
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
    Operation op = name == "list_blocks"    ? Operation(list_blocks)
                   : name == "create_block" ? Operation(create_block)
                   : name == "patch_block"  ? Operation(patch_block)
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
    SeededBlocks s;
    Uuid* fields[] = {&s.owner,     &s.owner_device, &s.reader,     &s.reader_device,
                      &s.list_note, &s.write_note,   &s.patch_block};
    if (fresh) {
        if (auto m = storage::run_migrations(*pool); !m) {
            std::fprintf(stderr, "%s\n", m.error().display().c_str());
            return 1;
        }
        auto seeded = kuv::bench::seed_blocks(*pool);
        if (!seeded) {
            std::fprintf(stderr, "%s\n", seeded.error().display().c_str());
            return 1;
        }
        s = *seeded;
        std::ofstream out(dir / "ids");
        for (auto* f : fields) out << f->to_string() << ' ';
    } else {
        std::ifstream in(dir / "ids");
        for (auto* f : fields) {
            std::string id;
            in >> id;
            auto u = Uuid::parse(id);
            if (!u) {
                std::fprintf(stderr, "bad ids file in %s\n", dir.c_str());
                return 1;
            }
            *f = *u;
        }
    }
    long counter = 0;
    if (warmup > 0)
        kuv::bench::run(*pool, s, op, threads, std::chrono::duration<double>(warmup), counter);
    auto o =
        kuv::bench::run(*pool, s, op, threads, std::chrono::duration<double>(seconds), counter);
    std::printf("%.1f %.3f %ld\n", o.ops_per_second, o.p99_ms, o.errors);
    return o.errors == 0 ? 0 : 1;
}
