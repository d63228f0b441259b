/*
 * Records whom a board is shared with and answers who may reach it. Access has two sources: the
 * owner in the board's own row, and the members in board_shares. The yes-or-no questions probe for
 * a row and turn its presence into a bool, while fetch_board_audience loads both sources so that
 * many identities can be tested in memory. Withdrawing a share and withdrawing the shares of the
 * board's notes are separate statements, so a caller that needs both or neither must wrap them in
 * a transaction.
 */
#include "kuv/storage/db/board_shares.hpp"

#include <algorithm>

#include "done.hpp"
#include "kuv/platform/time.hpp"

namespace kuv::storage {
namespace {

Result<BoardShare> board_share_from_row(const Row& row) {
    RowReader r(row);
    BoardShare s{r.text("board_id"), r.text("shared_with_id"), r.opt_text("shared_with_name"),
                 r.text("created_at")};
    return r.finish(std::move(s));
}

Result<SharedBoard> shared_board_from_row(const Row& row) {
    RowReader r(row);
    SharedBoard s{r.text("board_id"), r.text("board_name"), r.text("owner_identity_id"),
                  r.opt_text("owner_friendly_name")};
    return r.finish(std::move(s));
}

// Existence probes: any row at all answers true.
Result<bool> any_row(const Row&) {
    return true;
}

// Only the presence of a row counts, not the bool inside it: an error is passed on, a row gives
// true, no row gives false.
Result<bool> found(const Result<std::optional<bool>>& row) {
    if (!row) return std::unexpected(row.error());
    return row->has_value();
}

}  // namespace

// OR IGNORE makes sharing again harmless where the pair is already held unique: the first row
// stays, with its created_at. It also skips rows that break a NOT NULL or CHECK rule without an
// error.
Result<void> insert_board_share(Connection& conn, std::string_view board_id,
                                std::string_view owner_identity_id,
                                std::string_view shared_with_id) {
    return detail::done(execute(conn,
                                "INSERT OR IGNORE INTO board_shares (board_id, owner_identity_id, "
                                "shared_with_id, created_at) VALUES (?, ?, ?, ?)",
                                board_id, owner_identity_id, shared_with_id, platform::now_utc()));
}

// The LEFT JOIN keeps a share whose identity has no row in identities; its name is then empty.
Result<std::vector<BoardShare>> fetch_board_shares(Connection& conn, std::string_view board_id) {
    return fetch_all(conn,
                     "SELECT bs.board_id, bs.shared_with_id, i.friendly_name AS shared_with_name, "
                     "bs.created_at FROM board_shares bs LEFT JOIN identities i "
                     "ON i.id = bs.shared_with_id WHERE bs.board_id = ?",
                     board_share_from_row, board_id);
}

// The plain JOIN on boards drops shares whose board is gone, since the board's name is required.
// The owner's name is optional, hence the LEFT JOIN.
Result<std::vector<SharedBoard>> fetch_boards_shared_with(Connection& conn,
                                                          std::string_view shared_with_id) {
    return fetch_all(conn,
                     "SELECT bs.board_id, b.name AS board_name, bs.owner_identity_id, "
                     "i.friendly_name AS owner_friendly_name FROM board_shares bs "
                     "JOIN boards b ON b.id = bs.board_id LEFT JOIN identities i "
                     "ON i.id = bs.owner_identity_id WHERE bs.shared_with_id = ?",
                     shared_board_from_row, shared_with_id);
}

// Returns how many rows went, so 0 tells the caller that there was no such share.
Result<std::uint64_t> remove_board_share(Connection& conn, std::string_view board_id,
                                         std::string_view shared_with_id) {
    auto n = execute(conn, "DELETE FROM board_shares WHERE board_id = ? AND shared_with_id = ?",
                     board_id, shared_with_id);
    if (!n) return std::unexpected(n.error());
    return static_cast<std::uint64_t>(*n);
}

// Covers the notes that are on the board at the time of the call. The two ids come in the opposite
// order to remove_board_share, and as both are string views the compiler does not notice a swap.
Result<void> remove_board_note_shares(Connection& conn, std::string_view shared_with_id,
                                      std::string_view board_id) {
    return detail::done(execute(conn,
                                "DELETE FROM note_shares WHERE shared_with_id = ? AND note_id IN "
                                "(SELECT id FROM notes WHERE board_id = ?)",
                                shared_with_id, board_id));
}

Result<bool> is_board_owner(Connection& conn, std::string_view board_id,
                            std::string_view identity_id) {
    return found(fetch_optional(conn, "SELECT 1 FROM boards WHERE id = ? AND identity_id = ?",
                                any_row, board_id, identity_id));
}

// UNION ALL with LIMIT 1 can stop at the first match and spends nothing on removing duplicates: an
// owner is answered from boards, others from board_shares. Both ids are bound once for each half.
Result<bool> can_access_board(Connection& conn, std::string_view board_id,
                              std::string_view identity_id) {
    return found(fetch_optional(conn,
                                "SELECT 1 FROM boards WHERE id = ? AND identity_id = ? UNION ALL "
                                "SELECT 1 FROM board_shares WHERE board_id = ? AND "
                                "shared_with_id = ? LIMIT 1",
                                any_row, board_id, identity_id, board_id, identity_id));
}

// An empty owner compares unequal to any identity, so a board that was not found and has no
// members admits nobody.
bool BoardAudience::admits(std::string_view identity_id) const {
    return owner == identity_id || std::ranges::find(members, identity_id) != members.end();
}

// The owner may also be listed as a member. std::ranges::unique drops only neighbouring
// duplicates, so the sort must come first: members c, a and owner a become a, a, c and then a, c.
std::vector<std::string> BoardAudience::admitted() const {
    std::vector<std::string> all = members;
    if (owner) all.push_back(*owner);
    std::ranges::sort(all);
    auto [first, last] = std::ranges::unique(all);
    all.erase(first, last);
    return all;
}

// An unknown board is not an error: it gives an empty owner. Owner and members are read by two
// statements, which see the same state for certain only inside a transaction of the caller.
Result<BoardAudience> fetch_board_audience(Connection& conn, std::string_view board_id) {
    auto owner =
        fetch_optional(conn, "SELECT identity_id FROM boards WHERE id = ?", first_text, board_id);
    if (!owner) return std::unexpected(owner.error());
    auto members = fetch_all(conn, "SELECT shared_with_id FROM board_shares WHERE board_id = ?",
                             first_text, board_id);
    if (!members) return std::unexpected(members.error());
    return BoardAudience{std::move(*owner), std::move(*members)};
}

}  // namespace kuv::storage
