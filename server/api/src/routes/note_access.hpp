#pragma once
// Who may do what to a note, answered as the note and board routes refuse it. Shared by the route
// groups that touch notes; every function has a pool form and a `Connection&` form, so a handler
// can run the check inside the transaction that then writes.
//
//   read:   the caller has access to the note's board (owner or member), or holds a note share
//           covering "read"                  -> Forbidden "no access to this note"
//   write:  the caller owns the note's board, or holds a note share covering "write"
//                                            -> Forbidden "write permission required"
//   delete: the caller owns the note's board, or holds a note share with "delete"
//                                            -> Forbidden "delete permission required"
//
// A board share alone never gives write or delete. Identity ids are the token's text.
#include <string>
#include <string_view>

#include "kuv/api/api_error.hpp"
#include "kuv/storage/connection.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::api {

enum class NoteRight { Read, Write, Delete };

// The note, or NotFound.
ApiResult<storage::Note> load_note(const storage::Pool& pool, const storage::Uuid& id);
ApiResult<storage::Note> load_note(storage::Connection& conn, const storage::Uuid& id);

// The rule above for an existing note, refused with its text.
ApiResult<void> check_note_right(const storage::Pool& pool, const storage::Note& note,
                                 std::string_view identity, NoteRight right);
ApiResult<void> check_note_right(storage::Connection& conn, const storage::Note& note,
                                 std::string_view identity, NoteRight right);

// The effective-permission rule (`resolve_note_permission`: "delete" for the board's owner, else
// the note share's word, else "read" for a board member, else "none"), for routes that name a
// note by id without loading it; a missing note resolves to "none" and gets the same refusal.
ApiResult<void> require_note_permission(const storage::Pool& pool, std::string_view note_id,
                                        std::string_view identity, std::string_view needed,
                                        std::string reason);
ApiResult<void> require_note_permission(storage::Connection& conn, std::string_view note_id,
                                        std::string_view identity, std::string_view needed,
                                        std::string reason);

}  // namespace kuv::api
