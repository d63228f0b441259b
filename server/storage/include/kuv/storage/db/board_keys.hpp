#pragma once
// Board keys: a board's key wrapped for one member (opaque bytes). The owner derives the key
// itself and never stores it. No foreign key: rows outlive their board and the member's share
// until removed. Ids are text, never parsed.
#include <optional>
#include <string_view>

#include "kuv/storage/pool.hpp"

namespace kuv::storage {

// Writes the key stamped with the current time, replacing a row for the same board and member
// whole. Any board id is accepted.
Result<void> upsert_board_key(Connection& conn, std::string_view board_id,
                              std::string_view identity_id, platform::ByteView encrypted_bek);

Result<std::optional<Bytes>> fetch_board_key(Connection& conn, std::string_view board_id,
                                             std::string_view identity_id);

Result<bool> has_board_key(Connection& conn, std::string_view board_id,
                           std::string_view identity_id);

Result<void> remove_board_key(Connection& conn, std::string_view board_id,
                              std::string_view identity_id);

}  // namespace kuv::storage
