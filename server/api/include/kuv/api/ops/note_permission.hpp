#pragma once
// The effective permission of an identity on a note, the one rule every reader of notes uses
// (REST routes, the "/ws" event filter, the MCP operations). First match wins:
//
//   1. the identity owns the note's board                 -> Delete
//   2. the identity holds a share of the note             -> the share's level (a stored word
//                                                            that is no level gives None)
//   3. the note's board is shared with the identity       -> Read
//   4. otherwise                                          -> None
//
// A missing note has no board, so only its share row (one that outlived it) can decide. A failing
// step is an error, never None. Identity ids are stored text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/storage/connection.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/db/permissions.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::api::ops {

using storage::PermissionLevel;

// For a note named by id; its board is looked up first.
ApiResult<PermissionLevel> note_permission(storage::Connection& conn, std::string_view note_id,
                                           std::string_view identity);

// For a note already loaded, without reading it again.
ApiResult<PermissionLevel> note_permission(storage::Connection& conn, const storage::Note& note,
                                           std::string_view identity);

// The same rule for every identity at once: those whose permission on the note is Read or more,
// in byte order, from the note's board owner, its members and its share rows read in one go (a
// change event goes to many readers). A failing read is an error.
ApiResult<std::vector<std::string>> note_readers(storage::Connection& conn,
                                                 std::string_view note_id);

}  // namespace kuv::api::ops
