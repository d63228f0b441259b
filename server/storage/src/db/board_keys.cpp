/*
 * Stores the encrypted key that an identity holds for a board, looked up by the pair of board and
 * identity. The bytes are kept and returned as given: encrypting and decrypting are left to the
 * callers.
 */
#include "kuv/storage/db/board_keys.hpp"

#include "done.hpp"
#include "kuv/platform/time.hpp"

namespace kuv::storage {

// On a conflict with the table's uniqueness rules, REPLACE deletes the old row and inserts a new
// one, so created_at tells when the key was last written, not when the pair first got one.
Result<void> upsert_board_key(Connection& conn, std::string_view board_id,
                              std::string_view identity_id, platform::ByteView encrypted_bek) {
    return detail::done(execute(conn,
                                "INSERT OR REPLACE INTO board_keys (board_id, identity_id, "
                                "encrypted_bek, created_at) VALUES (?, ?, ?, ?)",
                                board_id, identity_id, encrypted_bek, platform::now_utc()));
}

// A pair without a key gives an empty optional, not an error.
Result<std::optional<Bytes>> fetch_board_key(Connection& conn, std::string_view board_id,
                                             std::string_view identity_id) {
    return fetch_optional(
        conn, "SELECT encrypted_bek FROM board_keys WHERE board_id = ? AND identity_id = ?",
        [](const Row& row) -> Result<Bytes> {
            RowReader r(row);
            auto bek = r.blob("encrypted_bek");
            return r.finish(std::move(bek));
        },
        board_id, identity_id);
}

// Selects a constant, so the key itself is not read; whether a row came back is the whole answer.
Result<bool> has_board_key(Connection& conn, std::string_view board_id,
                           std::string_view identity_id) {
    auto row = fetch_optional(
        conn, "SELECT 1 FROM board_keys WHERE board_id = ? AND identity_id = ?",
        [](const Row&) -> Result<bool> { return true; }, board_id, identity_id);
    if (!row) return std::unexpected(row.error());
    return row->has_value();
}

Result<void> remove_board_key(Connection& conn, std::string_view board_id,
                              std::string_view identity_id) {
    return detail::done(execute(conn,
                                "DELETE FROM board_keys WHERE board_id = ? AND identity_id = ?",
                                board_id, identity_id));
}

}  // namespace kuv::storage
