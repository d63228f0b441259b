#pragma once
// How much a note's outline is before it is read: its number of blocks and the bytes of their
// content and metadata, so that a caller can set memory aside for the rows first.
#include <cstdint>

#include "kuv/storage/query.hpp"

namespace kuv::storage {

struct NoteBlocksSize {
    std::int64_t blocks = 0;
    std::int64_t bytes = 0;  // content and metadata of all of them
};

Result<NoteBlocksSize> fetch_note_blocks_size(Connection& conn, const Uuid& note_id);

}  // namespace kuv::storage
