#include "kuv/storage/db/invites.hpp"

#include "kuv/platform/time.hpp"

namespace kuv::storage {
namespace {

Result<InviteToken> invite_from_row(const Row& row) {
    RowReader r(row);
    InviteToken t{r.text("token"), r.text("created_by"), r.text("label"), r.text("created_at"),
                  r.opt_text("revoked_at")};
    return r.finish(std::move(t));
}

}  // namespace

Result<InviteToken> insert_invite(Connection& conn, std::string_view token,
                                  std::string_view created_by, std::string_view label) {
    std::string created_at = platform::format_rfc3339(platform::now_utc());
    auto n = execute(conn,
                     "INSERT INTO invite_tokens (token, created_by, label, created_at) VALUES (?, "
                     "?, ?, ?)",
                     token, created_by, label, created_at);
    if (!n) return std::unexpected(n.error());
    return InviteToken{std::string(token), std::string(created_by), std::string(label),
                       std::move(created_at), std::nullopt};
}

Result<std::vector<InviteToken>> fetch_created_invites(Connection& conn,
                                                       std::string_view created_by) {
    return fetch_all(conn,
                     "SELECT token, created_by, label, created_at, revoked_at FROM invite_tokens "
                     "WHERE created_by = ? ORDER BY created_at DESC",
                     invite_from_row, created_by);
}

Result<std::optional<InviteToken>> fetch_invite(Connection& conn, std::string_view token) {
    return fetch_optional(conn,
                          "SELECT token, created_by, label, created_at, revoked_at FROM "
                          "invite_tokens WHERE token = ?",
                          invite_from_row, token);
}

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
