#pragma once
// The rows both sides of the notes benchmark start from, written the same way into the server's
// database and into the floor's: one identity with one device, a board of 1,000 notes for the
// reads, a board of 10,000 notes for the cost per note and the memory of large answers, and a
// board with one note for the writes (PATCH changes that note, POST adds to it).
#include <string>
#include <string_view>

#include "kuv/storage/pool.hpp"

namespace kuv::bench {

inline constexpr int kListNotes = 1000;
inline constexpr int kLargeNotes = 10000;

struct Seeded {
    storage::Uuid identity;
    storage::Uuid device;
    storage::Uuid list_board;   // 1,000 notes
    storage::Uuid write_board;  // POST "/notes" target
    storage::Uuid read_note;    // GET "/notes/:id" target, on the list board
    storage::Uuid patch_note;   // PATCH "/notes/:id" target, on the write board
    storage::Uuid large_board;  // 10,000 notes
};

storage::Result<Seeded> seed(const storage::Pool& pool, std::string_view friendly_name);

}  // namespace kuv::bench
