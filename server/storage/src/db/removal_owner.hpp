#pragma once
// Private helper of the table-group modules: the conditions by which the lookups by id leave out
// what is being removed (kuv/storage/db/removals.hpp), and those that look for it.
#include "kuv/storage/db/removals.hpp"

#define KUV_REMOVAL_OWNER "'00000000-0000-0000-0000-000000000000'"

// True for a row whose board (the column or expression `board`) is sealed (KUV_BOARD_SEALED) or
// is not (KUV_BOARD_NOT_SEALED): one lookup by key.
#define KUV_BOARD_SEALED(board)                                            \
    "EXISTS (SELECT 1 FROM boards kuv_sealed WHERE kuv_sealed.id = " board \
    " AND kuv_sealed.identity_id = " KUV_REMOVAL_OWNER ")"
#define KUV_BOARD_NOT_SEALED(board) "NOT " KUV_BOARD_SEALED(board)

// True for a row whose note (the column or expression `note`) is not on a sealed board.
#define KUV_NOTE_NOT_SEALED(note)                                                                \
    "NOT EXISTS (SELECT 1 FROM notes kuv_sn JOIN boards kuv_sealed ON kuv_sealed.id = "          \
    "kuv_sn.board_id WHERE kuv_sn.id = " note " AND kuv_sealed.identity_id = " KUV_REMOVAL_OWNER \
    ")"

namespace kuv::storage::detail {
static_assert(std::string_view(KUV_REMOVAL_OWNER).substr(1, 36) == kRemovalOwner);
}  // namespace kuv::storage::detail
