#pragma once
// Who may do what to a note or a board, refused with the texts clients see. Note levels are
// note_permission's rule; each check runs on the caller's connection, so an operation can run it
// inside the transaction that then writes.
//
//   note read   -> Forbidden "no access to this note"
//   note write  -> Forbidden "write permission required"
//   note delete -> Forbidden "delete permission required"
//   board read  -> Forbidden "no access to this board" (the owner and the board's members)
#include <string>
#include <string_view>

#include "kuv/api/api_error.hpp"
#include "kuv/api/ops/note_permission.hpp"
#include "kuv/storage/connection.hpp"
#include "kuv/storage/db/notes.hpp"

namespace kuv::api::ops {

// The note, or NotFound.
ApiResult<storage::Note> load_note(storage::Connection& conn, const storage::Uuid& id);

// The rule above for an existing note, refused with the text of the needed level.
ApiResult<void> check_note_permission(storage::Connection& conn, const storage::Note& note,
                                      std::string_view identity, PermissionLevel needed);

// The same rule for operations that name a note by id without loading it; a missing note
// resolves to None and gets the same refusal.
ApiResult<void> require_note_permission(storage::Connection& conn, std::string_view note_id,
                                        std::string_view identity, PermissionLevel needed,
                                        std::string reason);

// The owner, a holder of the board's key, or a recipient of a wrapped data key reads the note's
// blob as end-to-end encrypted; the queries stop at the first yes.
ApiResult<bool> encrypted_for(storage::Connection& conn, const storage::Note& note,
                              std::string_view identity);

// The owner or a member of the board; Forbidden "no access to this board" otherwise.
ApiResult<void> require_board_access(storage::Connection& conn, std::string_view board_id,
                                     std::string_view identity);

}  // namespace kuv::api::ops
