#pragma once
// The rows both sides of the blocks benchmark start from: an owner and a share holder ("read"
// share of the list note), each with one device; a note of 1,000 blocks, 100 of which carry
// explicit permission rows (half of them name the reader, half another identity); and a note
// with one block for the writes (POST adds to it, PATCH changes its block's content). For the
// memory and backlink measures of the server alone: every list block links to the write note; a
// note of 10,000 blocks; and a board of 2,000 notes whose 13 KB contents make a 26 MB export.
#include <filesystem>
#include <optional>
#include <string_view>

#include "kuv/storage/db/blocks.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::bench {

inline constexpr int kListBlocks = 1000;
inline constexpr int kRuledBlocks = 100;      // every tenth block
inline constexpr int kHiddenFromReader = 50;  // rows for another identity only
inline constexpr int kLargeNoteBlocks = 10000;
inline constexpr int kExportNotes = 2000;
inline constexpr int kExportContentBytes = 13000;

struct SeededBlocks {
    storage::Uuid owner, owner_device;
    storage::Uuid reader, reader_device;
    storage::Uuid list_note;    // 1,000 blocks, read by the share holder
    storage::Uuid write_note;   // POST target, owned by the owner
    storage::Uuid patch_block;  // PATCH target, on the write note
    storage::Uuid large_note;   // 10,000 blocks, owned by the owner
};

// A text note on `board` (schema version 1, a fresh blob key), and a block of 96 content bytes.
storage::Note make_note(const storage::Uuid& board);
storage::Block make_block(const storage::Uuid& note, std::optional<storage::Uuid> parent,
                          double position);
// An identity and one device of it.
storage::Result<void> add_identity(storage::Connection& c, const storage::Uuid& id,
                                   const storage::Uuid& device, std::string_view name);

// With `blobs`, also the export board and its contents, stored there.
storage::Result<SeededBlocks> seed_blocks(const storage::Pool& pool,
                                          const std::filesystem::path* blobs = nullptr);

}  // namespace kuv::bench
