/*
 * Holds the short-lived sessions through which an encrypted key passes once from one side to the
 * other. A session is inserted, found by code or token, confirmed with the encrypted key, and the
 * key is then taken, which clears it. Expiry is worked out from expires_at at each read and set on
 * the returned value alone; nothing here writes the word "expired". Callers pass `now` in, so one
 * request can use one moment for all its steps.
 */
#include "kuv/storage/db/links.hpp"

#include "row_columns.hpp"

namespace kuv::storage {
namespace {

// At expires_at itself the session is already void.
bool lapsed(const LinkSession& s, Timestamp now) {
    return s.expires_at <= now;
}

}  // namespace

std::string_view link_status_word(LinkStatus s) {
    switch (s) {
        case LinkStatus::Pending:
            return "pending";
        case LinkStatus::Confirmed:
            return "confirmed";
        case LinkStatus::Expired:
            return "expired";
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // about a new status that lacks its word.
    return "pending";
}

// An unknown word reads as Pending instead of failing the row. confirm_link_session relies on
// this: it names the two words that are not pending rather than the one that is.
LinkStatus link_status_from_word(std::string_view word) {
    if (word == "confirmed") return LinkStatus::Confirmed;
    if (word == "expired") return LinkStatus::Expired;
    return LinkStatus::Pending;
}

namespace {
using detail::column;

// Read in this order: the status and the expiry first.
constexpr auto kLinkSessionRow = detail::row_of<LinkSession>(
    column<detail::Words<&link_status_word, &link_status_from_word>>("status",
                                                                     &LinkSession::status),
    column("expires_at", &LinkSession::expires_at), column("token", &LinkSession::token),
    column("code", &LinkSession::code),
    column("pub_key_initiator", &LinkSession::pub_key_initiator),
    column("encrypted_symkey", &LinkSession::encrypted_symkey));

}  // namespace

Result<LinkSession> link_session_from_row(const Row& row) {
    return kLinkSessionRow.read(row);
}

Result<void> insert_link_session(Connection& conn, const LinkSession& session) {
    static const std::string sql = "INSERT INTO link_sessions (" + kLinkSessionRow.list() +
                                   ") VALUES (" + kLinkSessionRow.marks() + ")";
    auto n = kLinkSessionRow.insert(conn, sql, session);
    if (!n) return std::unexpected(n.error());
    return {};
}

// Several sessions may share a code; the one that expires last is taken. A lapsed one is still
// returned, marked Expired, so the caller can tell an old code from an unknown one. With sessions
// ending at 10:00 and 10:05, a call at 10:02 gives the second with its stored status, and a call
// at 10:05 gives the same one as Expired.
Result<std::optional<LinkSession>> find_latest_link_session_by_code(Connection& conn,
                                                                    std::string_view code,
                                                                    Timestamp now) {
    static const std::string sql = "SELECT " + kLinkSessionRow.list() +
                                   " FROM link_sessions WHERE code = ? AND status != 'expired' "
                                   "ORDER BY expires_at DESC LIMIT 1";
    auto s = fetch_optional(conn, sql, link_session_from_row, code);
    if (!s) return std::unexpected(s.error());
    // If the latest session has lapsed, so have the others with this code, so there is no need to
    // look further.
    if (*s && lapsed(**s, now)) (*s)->status = LinkStatus::Expired;
    return s;
}

// For callers that treat an old code and an unknown code alike: both come back empty. Errors pass
// through unchanged.
Result<std::optional<LinkSession>> find_link_session_by_code(Connection& conn,
                                                             std::string_view code, Timestamp now) {
    auto s = find_latest_link_session_by_code(conn, code, now);
    if (s && *s && (*s)->status == LinkStatus::Expired) return std::optional<LinkSession>{};
    return s;
}

// Unlike the lookup by code, this also returns a row whose stored word is "expired". A lapsed
// session has its status replaced even if it was confirmed, which keeps a late reader from the
// key.
Result<std::optional<LinkSession>> fetch_link_session(Connection& conn, std::string_view token,
                                                      Timestamp now) {
    static const std::string sql =
        "SELECT " + kLinkSessionRow.list() + " FROM link_sessions WHERE token = ?";
    auto s = fetch_optional(conn, sql, link_session_from_row, token);
    if (!s) return std::unexpected(s.error());
    if (*s && lapsed(**s, now)) (*s)->status = LinkStatus::Expired;
    return s;
}

// False covers an unknown token, a session confirmed before and one past its time. The strict
// "greater than" matches lapsed(): at expires_at itself the session can no longer be confirmed.
Result<bool> confirm_link_session(Connection& conn, platform::ByteView encrypted_symkey,
                                  std::string_view token, Timestamp now) {
    // The test and the change are one statement, so two confirmations cannot both pass it.
    // "Pending" is every word that reads as pending; stored times are canonical UTC text, so
    // comparing them as text compares them as times.
    auto n = execute(conn,
                     "UPDATE link_sessions SET status = 'confirmed', encrypted_symkey = ? WHERE "
                     "token = ? AND status NOT IN ('confirmed', 'expired') AND expires_at > ?",
                     encrypted_symkey, token, now);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

// Gives the key at most once. The status stays "confirmed" after the key is cleared, so
// confirm_link_session cannot put a second key into the same session.
Result<std::optional<Bytes>> take_link_session_symkey(Connection& conn, std::string_view token,
                                                      Timestamp now) {
    auto s = fetch_link_session(conn, token, now);
    if (!s) return std::unexpected(s.error());
    // Not there, not confirmed yet, lapsed and already taken all look the same to the caller: an
    // empty result.
    if (!*s || (*s)->status != LinkStatus::Confirmed || !(*s)->encrypted_symkey)
        return std::optional<Bytes>{};
    // Cleared only while it still holds what was read: a reader that lost the race changes
    // nothing and gets nothing.
    auto n = execute(conn,
                     "UPDATE link_sessions SET encrypted_symkey = NULL WHERE token = ? AND "
                     "encrypted_symkey = ? AND expires_at > ?",
                     token, *(*s)->encrypted_symkey, now);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::optional<Bytes>{};
    return std::move((*s)->encrypted_symkey);
}

}  // namespace kuv::storage
