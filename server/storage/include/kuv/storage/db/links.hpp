#pragma once
// Device-link sessions: a short-lived session, named by its token and by a four-digit pairing
// code, through which a new device joins an identity. A session lapses by time alone: once the
// current time reaches its expires_at it reads as expired, whatever word is stored. No function
// writes "expired" or deletes a session. No access checks; safe to call from any thread.
//
// The functions that test expiry take the current time as a last argument, defaulting to the
// clock; only tests pass it, to hit the boundary exactly.
#include <optional>
#include <string>
#include <string_view>

#include "kuv/platform/time.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::storage {

enum class LinkStatus { Pending, Confirmed, Expired };

// "pending", "confirmed", "expired".
std::string_view link_status_word(LinkStatus s);
// Lenient: "confirmed" and "expired" map to their values; every other text, differently cased
// words included, reads as Pending.
LinkStatus link_status_from_word(std::string_view word);

struct LinkSession {
    std::string token;
    std::string code;
    LinkStatus status = LinkStatus::Pending;
    std::string pub_key_initiator;
    std::optional<Bytes> encrypted_symkey;
    Timestamp expires_at{};
};

// The stored status word, not yet subject to the expiry rule; expires_at parsed (any offset).
Result<LinkSession> link_session_from_row(const Row& row);

// A token that already exists fails on the primary key.
Result<void> insert_link_session(Connection& conn, const LinkSession& session);

// Of the sessions with that code not stored as expired, the one whose expires_at is the latest;
// returned with status Expired once it has lapsed, as `fetch_link_session` does.
Result<std::optional<LinkSession>> find_latest_link_session_by_code(
    Connection& conn, std::string_view code, Timestamp now = platform::now_utc());

// The live session with that code whose expires_at is the latest, or none when it has lapsed
// (then every other session with the code has lapsed too).
Result<std::optional<LinkSession>> find_link_session_by_code(Connection& conn,
                                                             std::string_view code,
                                                             Timestamp now = platform::now_utc());

// A lapsed session is returned with status Expired, its other fields unchanged.
Result<std::optional<LinkSession>> fetch_link_session(Connection& conn, std::string_view token,
                                                      Timestamp now = platform::now_utc());

// Confirms the session and stores the bytes only while it still reads as pending and has not
// lapsed, in one conditional statement; true when this call confirmed it. Of two racing
// confirmations exactly one wins; the other (and one for an unknown, confirmed or expired
// session) gets false and changes nothing.
Result<bool> confirm_link_session(Connection& conn, platform::ByteView encrypted_symkey,
                                  std::string_view token, Timestamp now = platform::now_utc());

// Hands out the bytes a confirmed, live session holds, once: the call that gets them clears
// them from the session in the same conditional statement, so of two racing readers only one
// receives them. None for an unknown, pending, lapsed or already emptied session.
Result<std::optional<Bytes>> take_link_session_symkey(Connection& conn, std::string_view token,
                                                      Timestamp now = platform::now_utc());

}  // namespace kuv::storage
