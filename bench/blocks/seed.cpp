/*
 * Builds the benchmark's starting rows, and on request a set of blob files, in one database
 * transaction. The make functions only fill in structs with fresh ids and times, and their callers
 * do the inserts; add_identity writes through a connection whose transaction the caller holds.
 * seed_blocks ties them together in the order of reference: identities, board, notes, then blocks
 * with their links and permissions. The ids it returns are usable because they leave only after
 * the commit.
 */
#include "seed.hpp"

#include <string>

#include "kuv/platform/time.hpp"
#include "kuv/storage/blob_store.hpp"
#include "kuv/storage/db/block_links.hpp"
#include "kuv/storage/db/block_permissions.hpp"
#include "kuv/storage/db/blocks.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/db/shares.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::bench {

using storage::Uuid;

// Nothing is stored here. The blob key is only a new name, and a note has contents under it once
// someone puts them in a blob store, as the export part of seed_blocks does.
storage::Note make_note(const Uuid& board) {
    storage::Note n;
    n.id = Uuid::new_v4();
    n.note_type = storage::NoteType::Text;
    n.color = "#FFFFFF";
    n.board_id = board;
    n.blob_key = Uuid::new_v4().to_string();
    n.created_at = platform::now_utc();
    n.updated_at = n.created_at;
    n.schema_version = 1;
    return n;
}

// Without a parent the block is top-level. The caller picks the position and keeps it in order
// among siblings, since nothing here looks at existing rows.
storage::Block make_block(const Uuid& note, std::optional<Uuid> parent, double position) {
    storage::Block b;
    b.id = Uuid::new_v4();
    b.note_id = note;
    b.parent_block_id = parent;
    b.position = position;
    b.content = storage::Bytes(96, 0x5a);  // about a short encrypted line
    b.created_at = platform::now_utc();
    b.updated_at = b.created_at;
    return b;
}

// The identity precedes the device that refers to it. There is no transaction of its own, so a
// caller who wants both rows or neither must open one, as seed_blocks does.
storage::Result<void> add_identity(storage::Connection& c, const Uuid& id, const Uuid& device,
                                   std::string_view name) {
    if (auto r = storage::insert_identity(c, id.to_string(), name); !r)
        return std::unexpected(r.error());
    storage::Device d{
        device, id, std::string(64, '0'), std::string(64, 'a'), "bench", platform::now_utc()};
    return storage::insert_device(c, d);
}

storage::Result<SeededBlocks> seed_blocks(const storage::Pool& pool,
                                          const std::filesystem::path* blobs) {
    // The first four ids are fixed now; the note and block ids stay empty until their rows are
    // built below.
    SeededBlocks s{Uuid::new_v4(), Uuid::new_v4(), Uuid::new_v4(), Uuid::new_v4(), {}, {}, {}, {}};
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error());
    storage::Connection& c = **conn;
    auto tx = storage::Transaction::begin(c, /*immediate=*/true);
    if (!tx) return std::unexpected(tx.error());
    const Uuid other = Uuid::new_v4();
    // The third identity exists only to be named in permission rows. Its id and device are not
    // returned, so no token is made for it.
    for (const auto& [id, device, name] : {std::tuple{s.owner, s.owner_device, "bench owner"},
                                           {s.reader, s.reader_device, "bench reader"},
                                           {other, Uuid::new_v4(), "bench other"}})
        if (auto r = add_identity(c, id, device, name); !r) return std::unexpected(r.error());
    const Uuid board = Uuid::new_v4();
    if (auto r = storage::insert_board(
            c, storage::Board{board, s.owner, "Blocks", 0, platform::now_utc()});
        !r)
        return std::unexpected(r.error());
    auto list = make_note(board), write = make_note(board);
    s.list_note = list.id;
    s.write_note = write.id;
    for (const auto& n : {list, write})
        if (auto r = storage::insert_note(c, n); !r) return std::unexpected(r.error());
    // Only the list note is shared, so the reader has no share row for the write note. The floor's
    // permission test compares with exactly "read", so the two must change together.
    if (auto r = storage::upsert_note_share(c, list.id.to_string(), s.owner.to_string(),
                                            s.reader.to_string(), std::nullopt, "read");
        !r)
        return std::unexpected(r.error());

    // Ten top-level blocks with 99 children each; every tenth block carries rows.
    std::optional<Uuid> parent;
    // Block 0 is top-level at 1.0, blocks 1 to 99 are its children at 2.0 to 100.0, and block 100
    // starts the next group.
    for (int i = 0; i < kListBlocks; ++i) {
        auto b = make_block(list.id, i % 100 == 0 ? std::nullopt : parent, i % 100 + 1.0);
        if (i % 100 == 0) parent = b.id;
        if (auto r = storage::insert_block(c, b); !r) return std::unexpected(r.error());
        const storage::BlockLink to_write{Uuid::new_v4(),
                                          b.id,
                                          storage::TargetKind::Note,
                                          write.id.to_string(),
                                          storage::LinkKind::PageRef,
                                          platform::now_utc()};
        if (auto r = storage::replace_block_links(c, b.id, {to_write}); !r)
            return std::unexpected(r.error());
        if (i % 10 == 0) {
            // Blocks 0, 20, 40 name the reader and 10, 30, 50 the other identity, which makes 50
            // rows for each and leaves the reader 950 of 1,000 blocks, the count the floor checks.
            // Top-level blocks give an even i / 10, so a hidden block is always a child.
            const Uuid& who = (i / 10) % 2 == 0 ? s.reader : other;
            if (auto r = storage::upsert_block_permission(c, b.id, who, "read"); !r)
                return std::unexpected(r.error());
        }
    }
    // Holds position 1.0, so the first block the floor appends to this note lands at 2.0.
    auto patched = make_block(write.id, std::nullopt, 1.0);
    s.patch_block = patched.id;
    if (auto r = storage::insert_block(c, patched); !r) return std::unexpected(r.error());

    auto large = make_note(board);
    s.large_note = large.id;
    if (auto r = storage::insert_note(c, large); !r) return std::unexpected(r.error());
    // A flat list at positions 1.0 to 10000.0, with no links or permission rows.
    for (int i = 0; i < kLargeNoteBlocks; ++i)
        if (auto r = storage::insert_block(c, make_block(large.id, std::nullopt, i + 1.0)); !r)
            return std::unexpected(r.error());

    // The floor passes no path and skips this. The notes get a separate board so that exporting it
    // covers them alone.
    if (blobs) {
        storage::LocalBlobStore store(*blobs);
        const Uuid export_board = Uuid::new_v4();
        if (auto r = storage::insert_board(
                c, storage::Board{export_board, s.owner, "Export", 1, platform::now_utc()});
            !r)
            return std::unexpected(r.error());
        std::string content(kExportContentBytes, 'x');
        for (int i = 0; i < kExportNotes; ++i) {
            auto n = make_note(export_board);
            if (auto r = storage::insert_note(c, n); !r) return std::unexpected(r.error());
            // One string is reused and changes by one byte per note, with earlier changes kept:
            // note 27 writes 'b' at index 27. The length stays at 13,000, and the remainder keeps
            // the index inside it.
            content[i % content.size()] = static_cast<char>('a' + i % 26);
            // Stored under the key in the note's row, which is how the two are matched, and before
            // the commit, so a committed note already has its contents.
            if (auto r = store.put(n.blob_key, platform::as_bytes(content)); !r)
                return std::unexpected(r.error());
        }
    }
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return s;
}

}  // namespace kuv::bench
