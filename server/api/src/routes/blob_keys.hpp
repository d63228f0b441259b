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
// Every route that stores a client-chosen key runs the check before its insert and the recheck
// after it, and undoes its insert when the recheck refuses.
#include <string>
#include <string_view>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/storage/blob_store.hpp"
#include "kuv/storage/connection.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::api {

ApiResult<void> check_new_blob_key(storage::Connection& conn, storage::BlobStore& blobs,
                                   std::string_view key);

// After note `note_id` was written with `key`: a concurrent creation that took a clashing key
// between the check and the insert is refused as "blob_key already in use". Each of the racing
// creations sees the other's row, so no two notes keep clashing keys.
ApiResult<void> recheck_new_blob_key(storage::Connection& conn, const storage::Uuid& note_id,
                                     std::string_view key);

// After the notes that named these keys are gone (committed): removes each blob that no
// remaining note names, so that no later note can take the key and read the old content.
// A removal that fails (most often a blob never uploaded) is logged at debug level and ignored.
void remove_unclaimed_blobs(const storage::Pool& pool, storage::BlobStore& blobs,
                            std::vector<std::string> keys);

}  // namespace kuv::api
