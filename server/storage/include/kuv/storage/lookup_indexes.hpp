#pragma once
// Indexes of our own, beside the migrated schema: they change no stored row and no schema
// version, so they are (re)made at every start, after the migrations, and an older build that
// opens the file simply carries them along.
#include "kuv/storage/pool.hpp"

namespace kuv::storage {

// The name of each index made here, in the order they are made; all start with "kuv_idx_".
inline constexpr std::string_view kLookupIndexes[] = {"kuv_idx_notes_blob_key",
                                                      "kuv_idx_link_sessions_code"};

// Creates the missing ones. Run once the migrations have brought the schema up to date.
Result<void> ensure_lookup_indexes(const Pool& pool);

}  // namespace kuv::storage
