#pragma once
// Client-chosen blob keys. Every note's blob lives in one directory tree under a key the client
// picked, so a key that a new note takes must reach no other note's content, now or later:
//
//   - the store can hold a blob under it (a valid key within the file system's limits) and it has
//     no "\" (which the store takes as "/", an alias of another key)
//                                                     -> BadRequest "invalid blob_key"
//   - no other note's key names the same file, a directory above it or a file below it ("a"
//     makes "a/b" unusable and the other way round), and nothing is stored at it or at one of
//     its prefixes (a blob left without its note, or a directory of other blobs)
//                                                     -> BadRequest "blob_key already in use"
//
// A note being removed (kuv/storage/db/removals.hpp) holds no key: its deletion was final, and
// what it freed is free from its answer on. The check removes the files of such notes that clash,
// so that the new note's blob is its own bytes; the removal's blob step then keeps any file a
// note that is not being removed names, and an upload still in flight for the deleted note puts
// nothing in place (ops/blob_owner.hpp).
//
// Every operation that stores a client-chosen key checks it and inserts the note inside one
// IMMEDIATE transaction, so no other writer can take a clashing key in between.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/storage/blob_store.hpp"
#include "kuv/storage/connection.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::api::ops {

// Checks the note's client-chosen key, inserts the note and checks again (a clashing row that
// appeared meanwhile, written by a trigger or another program, withdraws the insert). Run inside
// the caller's IMMEDIATE transaction, which a refusal rolls back.
ApiResult<void> insert_note_with_chosen_key(storage::Connection& conn, storage::BlobStore& blobs,
                                            const storage::Note& note);

// A new note's row with the defaults every creating operation shares: a fresh id, colour
// "#FFFFFF", position and size 0, and one reading of the clock for both times.
storage::Note new_note(const storage::Uuid& board_id, storage::NoteType type, std::string blob_key);

// After the notes that named these keys are gone or sealed for removal (committed): removes each
// blob that no note but those being removed names, so that no later note can take the key and
// read the old content, and never one that a new note has taken the key of. The counts and the
// removals are in one write transaction of their own: a note that takes a key commits before
// (and is counted) or after (and finds the file gone), never in between, where its blob would go
// with the old one. A removal that fails (most often a blob never uploaded) is logged at debug
// level and ignored; an error is the transaction's or a count's (the files are kept). On a
// connection of the caller's, outside a transaction.
storage::Result<void> remove_unclaimed_blobs(storage::Connection& conn, storage::BlobStore& blobs,
                                             std::span<const std::string> keys);
// The same for each of these keys, once each, on a connection borrowed for them; when the counts
// fail, that is logged at debug level and the files kept.
void remove_unclaimed_blobs(const storage::Pool& pool, storage::BlobStore& blobs,
                            std::vector<std::string> keys);

}  // namespace kuv::api::ops
