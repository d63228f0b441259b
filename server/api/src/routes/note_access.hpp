#pragma once
// Who may do what to a note, answered as the note and board routes refuse it. The level is
// ops::note_permission's rule; each check has a pool form and a `Connection&` form, so a handler
// can run it inside the transaction that then writes.
//
//   read   -> Forbidden "no access to this note"
//   write  -> Forbidden "write permission required"
//   delete -> Forbidden "delete permission required"
#include <string>
#include <string_view>

#include "kuv/api/api_error.hpp"
#include "kuv/api/ops/note_permission.hpp"
#include "kuv/storage/connection.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::api {

enum class NoteRight { Read, Write, Delete };

// The note, or NotFound.
ApiResult<storage::Note> load_note(storage::Connection& conn, const storage::Uuid& id);

// The rule above for an existing note, refused with its text.
ApiResult<void> check_note_right(storage::Connection& conn, const storage::Note& note,
                                 std::string_view identity, NoteRight right);

// The same rule for routes that name a note by id without loading it; a missing note resolves to
// None and gets the same refusal.
ApiResult<void> require_note_permission(storage::Connection& conn, std::string_view note_id,
                                        std::string_view identity, ops::PermissionLevel needed,
                                        std::string reason);

}  // namespace kuv::api
