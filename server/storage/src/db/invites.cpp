/*
 * Creates, lists and revokes invite tokens, each tied to the identity that made it. Revoking
 * stamps revoked_at and keeps the row, so both the single lookup and the creator's list go on
 * returning revoked tokens, and a caller that wants a usable one must check revoked_at itself.
 */
#include "kuv/storage/db/invites.hpp"

#include "kuv/platform/time.hpp"
#include "row_columns.hpp"

namespace kuv::storage {
namespace {
using detail::column;

constexpr auto kInviteRow = detail::row_of<InviteToken>(
    column("token", &InviteToken::token), column("created_by", &InviteToken::created_by),
    column("label", &InviteToken::label), column("created_at", &InviteToken::created_at),
    column("revoked_at", &InviteToken::revoked_at));

Result<InviteToken> invite_from_row(const Row& row) {
    return kInviteRow.read(row);
}

}  // namespace

// Returns the value that was bound to the statement, without reading it back, so the caller gets
// the very created_at that was stored. A broken constraint is an error here.
Result<InviteToken> insert_invite(Connection& conn, std::string_view token,
                                  std::string_view created_by, std::string_view label) {
    static const std::string sql =
        "INSERT INTO invite_tokens (" + kInviteRow.list() + ") VALUES (" + kInviteRow.marks() + ")";
    InviteToken invite{std::string(token), std::string(created_by), std::string(label),
                       platform::format_rfc3339(platform::now_utc()), std::nullopt};
    auto n = kInviteRow.insert(conn, sql, invite);
    if (!n) return std::unexpected(n.error());
    return invite;
}

Result<std::vector<InviteToken>> fetch_created_invites(Connection& conn,
                                                       std::string_view created_by) {
    static const std::string sql =
        "SELECT " + kInviteRow.list() +
        " FROM invite_tokens WHERE created_by = ? ORDER BY created_at DESC";
    return fetch_all(conn, sql, invite_from_row, created_by);
}

Result<std::optional<InviteToken>> fetch_invite(Connection& conn, std::string_view token) {
    static const std::string sql =
        "SELECT " + kInviteRow.list() + " FROM invite_tokens WHERE token = ?";
    return fetch_optional(conn, sql, invite_from_row, token);
}

// False covers an unknown token, one made by somebody else and one already revoked. The test on
// revoked_at makes a second call change nothing, so the time of the first revocation stays.
Result<bool> revoke_invite_token(Connection& conn, std::string_view token,
                                 std::string_view created_by) {
    auto n = execute(conn,
                     "UPDATE invite_tokens SET revoked_at = ? WHERE token = ? AND created_by = ? "
                     "AND revoked_at IS NULL",
                     platform::now_utc(), token, created_by);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

}  // namespace kuv::storage
