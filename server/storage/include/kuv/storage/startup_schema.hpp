#pragma once
// Tables and indexes of our own beside the migrated schema, (re)made at every start once the
// migrations have run. This is the one place they are made, and why not in a migration: the
// schema is its thirteen migrations, and the runner refuses a file that records a migration it
// does not know, so a fourteenth would shut every build that knows only the thirteen out of the
// data file, and would move the schema version that GET "/health" reports. Made here, with IF
// NOT EXISTS, they change no migrated table, no stored row and no schema version: a file at
// version 13 opens whether it has them or not, and an older build simply carries them along.
//
// Tables of our own are made the same way, before the indexes: "kuv_oauth_code_grants"
// (oauth/grants.hpp) and "kuv_oauth_unused_clients" (oauth/clients.hpp), which add rows of
// their own but change none of the migrated tables. An older build ignores them; codes it
// exchanges simply get no link, and clients it registers are never removed. A column added to
// one of them later is added at start-up to a table that lacks it, with a default that an older
// build's inserts take.
#include "kuv/storage/pool.hpp"

namespace kuv::storage {

// The name of each table made here; all start with "kuv_".
inline constexpr std::string_view kOwnTables[] = {"kuv_oauth_code_grants",
                                                  "kuv_oauth_unused_clients"};

// The name of each index made here, in the order they are made; all start with "kuv_idx_".
inline constexpr std::string_view kLookupIndexes[] = {"kuv_idx_notes_blob_key",
                                                      "kuv_idx_link_sessions_code",
                                                      "kuv_idx_oauth_refresh_rotated_from",
                                                      "kuv_idx_oauth_unused_clients_registered",
                                                      "kuv_idx_oauth_unused_clients_group",
                                                      "kuv_idx_oauth_refresh_client_live",
                                                      "kuv_idx_oauth_refresh_live_expiry"};

// Creates the missing tables and indexes. Run once the migrations have brought the schema up to
// date.
Result<void> ensure_startup_schema(const Pool& pool);

}  // namespace kuv::storage
