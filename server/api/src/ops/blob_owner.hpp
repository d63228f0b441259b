#pragma once
// Which note a blob file belongs to. A file is found by its key alone, and the key of a deleted
// note passes to a new note at once (blob_keys.hpp), so a file belongs to the note that holds its
// key at the moment the file is put in place or opened:
//
//   - an upload is written out under no key first (BlobStore::stage) and put in place inside a
//     write transaction that first finds its note live, still the note it checked, holding the
//     key (`place_note_blob`). The note's deletion and a create of the key take the same write
//     lock, so they come wholly before (the upload is refused: 404, its file gone) or after (the
//     deletion or the create's check finds the file and removes it);
//   - a request that reads a note and later its blob (a download, the MCP read, the export) opens
//     the file first and then finds the note still live and the same (`holds_its_key`): only that
//     note's uploads put a file under its key since it was made, so the file opened was its own,
//     and an open file keeps the bytes it opened. Once it is not, the note was deleted since it
//     was read, and the request answers as for a deleted note.
//
// The same note: the same id, created time and key. A note that takes a freed id back is another
// one: it is stamped with the clock at its create, after the old note's deletion. (A rowid would
// not tell them apart: SQLite hands the largest rowid out again once its row is gone.)
#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/state.hpp"
#include "kuv/storage/blob_store.hpp"
#include "kuv/storage/connection.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::api::ops {

// Whether `note`, as read before, is still live and the same note, holding the same key.
ApiResult<bool> holds_its_key(storage::Connection& conn, const storage::Note& note);
ApiResult<bool> holds_its_key(const storage::Pool& pool, const storage::Note& note);

// The staged upload put in place as the blob of `note` (as read when the upload was checked),
// while it is live, the same note and writable by the caller, in one write transaction; NotFound,
// and nothing placed, once it is not. The staged blob not placed keeps its file until it goes.
ApiResult<void> place_note_blob(const AppState& state, const Caller& caller,
                                const storage::Note& note, storage::StagedBlob& staged);

}  // namespace kuv::api::ops
