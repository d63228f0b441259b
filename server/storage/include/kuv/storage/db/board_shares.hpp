#pragma once
// Board shares (membership of a board) and the two board tests of the permission rule: ownership
// and access. Ids are passed, bound and returned as text and never parsed here. No access checks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/storage/pool.hpp"

namespace kuv::storage {

struct BoardShare {
    std::string board_id;
    std::string shared_with_id;
    std::optional<std::string> shared_with_name;  // absent when the member has no identity row
    std::string created_at;
};

struct SharedBoard {
    std::string board_id;
    std::string board_name;
    std::string owner_identity_id;
    std::optional<std::string> owner_friendly_name;  // absent when the owner has no identity row
};

// Shares the board stamped with the current time; sharing again with the same member changes
// nothing. Fails when no board has the id.
Result<void> insert_board_share(Connection& conn, std::string_view board_id,
                                std::string_view owner_identity_id,
                                std::string_view shared_with_id);

// Database order.
Result<std::vector<BoardShare>> fetch_board_shares(Connection& conn, std::string_view board_id);

// Only shares whose board exists; database order.
Result<std::vector<SharedBoard>> fetch_boards_shared_with(Connection& conn,
                                                          std::string_view shared_with_id);

// The number of rows deleted, 0 or 1 (0: there was no such share).
Result<std::uint64_t> remove_board_share(Connection& conn, std::string_view board_id,
                                         std::string_view shared_with_id);

// Deletes the recipient's note shares of the notes now on the board, whoever wrote them; board
// shares and board keys stay.
Result<void> remove_board_note_shares(Connection& conn, std::string_view shared_with_id,
                                      std::string_view board_id);

// False also for a board that does not exist.
Result<bool> is_board_owner(Connection& conn, std::string_view board_id,
                            std::string_view identity_id);

// The identity owns the board or is a member of it.
Result<bool> can_access_board(Connection& conn, std::string_view board_id,
                              std::string_view identity_id);

// The same two tests for every identity at once: the board's owner and its members, read in one
// go for a question asked of many identities (who receives a change event).
struct BoardAudience {
    std::optional<std::string> owner;  // none when no board has the id
    std::vector<std::string> members;  // database order
    // What can_access_board answers for `identity_id`.
    bool admits(std::string_view identity_id) const;
    // Every identity it admits, each once, in byte order.
    std::vector<std::string> admitted() const;
};
Result<BoardAudience> fetch_board_audience(Connection& conn, std::string_view board_id);

}  // namespace kuv::storage
