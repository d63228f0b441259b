/*
 * Fills a database through the given pool and hands back the ids of what it wrote. The identity
 * and its device go in first, each by its own pool call; boards and notes then share one
 * transaction on a single connection. Ids are made fresh on each call, and later rows carry those
 * of earlier ones, which sets the order. The first step that fails ends the call with its storage
 * error.
 */
#include "seed.hpp"

#include "kuv/platform/time.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::bench {
namespace {

storage::Note make_note(const storage::Uuid& board, int position) {
    storage::Note n;
    n.id = storage::Uuid::new_v4();
    n.note_type = storage::NoteType::Text;
    n.content = platform::to_bytes("first line of note " + std::to_string(position));
    n.color = "#FFFFFF";
    n.board_id = board;
    n.position = position;
    n.blob_key = storage::Uuid::new_v4().to_string();
    // A fixed figure, not the length of the short content above.
    n.size = 1024;
    n.created_at = platform::now_utc();
    n.updated_at = n.created_at;
    n.schema_version = 1;
    return n;
}

}  // namespace

storage::Result<Seeded> seed(const storage::Pool& pool, std::string_view friendly_name) {
    // Positional: the order must match the fields of Seeded. All are Uuids, so a swap would still
    // compile. The two empty ones are filled below.
    Seeded s{storage::Uuid::new_v4(),
             storage::Uuid::new_v4(),
             storage::Uuid::new_v4(),
             storage::Uuid::new_v4(),
             {},
             {},
             storage::Uuid::new_v4()};
    auto inserted = pool.run(storage::insert_identity, s.identity.to_string(), friendly_name);
    if (!inserted) return std::unexpected(inserted.error());
    storage::Device device{s.device, s.identity,         std::string(64, '0'), std::string(64, 'a'),
                           "bench",  platform::now_utc()};
    if (auto r = pool.run(storage::insert_device, device); !r) return std::unexpected(r.error());

    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error());
    auto tx = storage::Transaction::begin(**conn, /*immediate=*/true);
    if (!tx) return std::unexpected(tx.error());
    // One time for all three boards, while make_note reads the clock for each note.
    auto now = platform::now_utc();
    for (const auto& [id, name] :
         {std::pair{s.list_board, "Reads"}, {s.write_board, "Writes"}, {s.large_board, "Large"}}) {
        if (auto r = storage::insert_board(**conn, storage::Board{id, s.identity, name, 0, now});
            !r)
            return std::unexpected(r.error());
    }
    for (int i = 0; i < kListNotes; ++i) {
        auto note = make_note(s.list_board, i);
        // With 1,000 notes this is position 500, the middle of the board.
        if (i == kListNotes / 2) s.read_note = note.id;
        if (auto r = storage::insert_note(**conn, note); !r) return std::unexpected(r.error());
    }
    for (int i = 0; i < kLargeNotes; ++i) {
        if (auto r = storage::insert_note(**conn, make_note(s.large_board, i)); !r)
            return std::unexpected(r.error());
    }
    auto patched = make_note(s.write_board, 0);
    s.patch_note = patched.id;
    if (auto r = storage::insert_note(**conn, patched); !r) return std::unexpected(r.error());
    // The ids are returned only once this succeeds.
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return s;
}

}  // namespace kuv::bench
