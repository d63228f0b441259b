/*
 * Lets a note's owner grant, list and revoke access to it, and lets a caller list what is shared
 * with them and fetch their own encrypted key for a note. The owner's operations start with
 * owned_note, which builds on find_note, in the same connection callback as the statements that
 * follow. Writes run through write_as, reads through the pool. Permission and key are written
 * together by one upsert, so storing a key also has to settle a permission. The owner has such a
 * row too, for their own key; listing leaves it out and revoking refuses it.
 */
#include "kuv/api/ops/shares.hpp"

#include "kuv/api/ops/identity.hpp"

#include <optional>
#include <string>

#include "kuv/platform/encoding.hpp"
#include "kuv/platform/uuid_text.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/identity.hpp"
#include "kuv/storage/db/notes.hpp"
#include "kuv/storage/db/shares.hpp"
#include "ops/caller_write.hpp"
#include "ops/share_target.hpp"

namespace kuv::api::ops {
namespace {

using storage::Connection;

// A note that exists on an existing board, with its owner, as both are stored.
struct OwnedNote {
    std::string id;     // canonical text, for every statement on note_shares
    std::string owner;  // the board's identity, canonical text
};

// The owner is read from the note's board, so two fetches are needed. A malformed id is a bad
// request, while a missing note and a missing board are both answered as not found. The id is
// parsed and printed again, so whichever accepted text form the client sent, later statements get
// one spelling.
ApiResult<OwnedNote> find_note(Connection& conn, std::string_view note_id) {
    auto id = platform::parse_uuid_text(note_id);
    if (!id) return std::unexpected(ApiError::bad_request("invalid note id"));
    auto note = storage::fetch_note(conn, *id);
    if (!note) return std::unexpected(note.error());
    if (!*note) return std::unexpected(ApiError::not_found());
    auto board = storage::fetch_board(conn, (*note)->board_id);
    if (!board) return std::unexpected(board.error());
    if (!*board) return std::unexpected(ApiError::not_found());
    return OwnedNote{id->to_string(), (*board)->identity_id.to_string()};
}

// The note, when the caller owns it; 403 with `refusal` otherwise, so that a refusal is never
// taken for an expired login.
ApiResult<OwnedNote> owned_note(Connection& conn, const Caller& caller, std::string_view note_id,
                                const char* refusal) {
    auto note = find_note(conn, note_id);
    if (!note) return note;
    // This compares text, so caller.identity has to be in the same canonical form that to_string
    // gives for the board's identity.
    if (note->owner != caller.identity) return std::unexpected(ApiError::forbidden(refusal));
    return note;
}

constexpr const char* kNotNoteOwner = "not the note owner";
constexpr const char* kNotNoteOwnerDek = "only the note owner can push DEKs";

// The stored public key as lowercase hex; none without an identity or a key.
ApiResult<std::optional<std::string>> public_key_of(Connection& conn, std::string_view identity) {
    auto found = storage::fetch_identity(conn, identity);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::nullopt;
    return public_key_hex(**found);
}

// The match is exact and case-sensitive: "read" passes, "Read" and an empty word do not.
bool known_level(std::string_view word) {
    return word == "read" || word == "write" || word == "delete";
}

}  // namespace

// The order of the checks decides which error a request with several faults gets: ownership first,
// then the recipient, the permission and the key. The upsert comes last, so a refused request
// writes no share.
ApiResult<void> share_note(const AppState& state, const Caller& caller, std::string_view note_id,
                           const ShareBody& body) {
    return write_as(state, caller, [&](Connection& conn) -> ApiResult<void> {
        auto note = owned_note(conn, caller, note_id, kNotNoteOwner);
        if (!note) return std::unexpected(note.error());
        auto recipient = resolve_share_target(conn, body.target);
        // There are two layers here: the outer one holds a failed lookup, the inner one is empty
        // when the text is a name that no identity has.
        if (!recipient) return std::unexpected(recipient.error());
        if (!*recipient) return std::unexpected(ApiError::bad_request("identity not found"));
        // The comparison uses the resolved id, so callers are recognised by their own friendly
        // name too, not just by their id. Without it the upsert would write to the row that
        // put_dek uses for the owner's key.
        if (**recipient == caller.identity)
            return std::unexpected(ApiError::bad_request("cannot share with yourself"));
        // An absent permission becomes "read" even when the recipient already has a share; only
        // store_dek looks up the permission already held.
        std::string permission = body.permission.value_or("read");
        if (!known_level(permission))
            return std::unexpected(
                ApiError::bad_request("permission must be 'read', 'write', or 'delete'"));
        // Stays empty when the body brings no key, so a share can be made first and its key
        // supplied afterwards through put_dek_for_identity. Text that is present but not hex is
        // refused instead of being treated as absent.
        std::optional<platform::Bytes> key;
        if (body.encrypted_dek_for_recipient) {
            key = platform::hex_decode(*body.encrypted_dek_for_recipient);
            if (!key)
                return std::unexpected(
                    ApiError::bad_request("encrypted_dek_for_recipient must be hex"));
        }
        if (auto r = storage::upsert_note_share(conn, note->id, caller.identity, **recipient, key,
                                                permission);
            !r)
            return std::unexpected(r.error());
        return {};
    });
}

ApiResult<std::vector<ShareEntry>> list_shares(const AppState& state, const Caller& caller,
                                               std::string_view note_id) {
    return state.pool.run([&](Connection& conn) -> ApiResult<std::vector<ShareEntry>> {
        auto note = owned_note(conn, caller, note_id, kNotNoteOwner);
        if (!note) return std::unexpected(note.error());
        auto rows = storage::fetch_note_shares(conn, note->id);
        if (!rows) return std::unexpected(rows.error());
        std::vector<ShareEntry> out;
        for (auto& row : *rows) {
            // The owner's own key row is no share.
            if (row.shared_with_id == note->owner) continue;
            // Each listed row costs one identity lookup, made before the id is moved into the
            // entry below. A lookup that fails ends the whole list with its error. An identity
            // that is merely absent does not, because a share may name an id not known here; its
            // entry then has neither name nor public key.
            auto found = storage::fetch_identity(conn, row.shared_with_id);
            if (!found) return std::unexpected(found.error());
            ShareEntry e{std::move(row.shared_with_id), std::nullopt, std::move(row.created_at),
                         std::move(row.permission), std::nullopt};
            if (*found) {
                e.public_key_x25519 = public_key_hex(**found);
                e.shared_with_name = std::move((*found)->friendly_name);
            }
            out.push_back(std::move(e));
        }
        return out;
    });
}

ApiResult<void> delete_share(const AppState& state, const Caller& caller, std::string_view note_id,
                             std::string_view identity_id) {
    return write_as(state, caller, [&](Connection& conn) -> ApiResult<void> {
        auto note = owned_note(conn, caller, note_id, kNotNoteOwner);
        if (!note) return std::unexpected(note.error());
        // The owner's row holds the key that put_dek stored and get_my_dek reads back, so revoking
        // it would take the owner's own key away.
        if (identity_id == note->owner)
            return std::unexpected(
                ApiError::bad_request("cannot revoke the note owner's own access"));
        if (auto r = storage::remove_note_share(conn, note->id, identity_id); !r)
            return std::unexpected(r.error());
        return {};
    });
}

// No note is named, so there is no ownership check: the caller's identity alone selects the rows.
// They are reshaped outside the pool callback, which therefore does nothing but the query.
ApiResult<std::vector<SharedNoteEntry>> get_shared_with_me(const AppState& state,
                                                           const Caller& caller) {
    auto rows = state.pool.run(
        [&](Connection& conn) { return storage::fetch_notes_shared_with(conn, caller.identity); });
    if (!rows) return std::unexpected(rows.error());
    std::vector<SharedNoteEntry> out;
    out.reserve(rows->size());
    for (auto& r : *rows)
        out.push_back(SharedNoteEntry{std::move(r.note_id), std::move(r.note_type),
                                      std::move(r.board_id), std::move(r.owner_identity_id),
                                      std::move(r.owner_friendly_name), std::move(r.snippet)});
    return out;
}

// Needs no ownership, only a key stored for the caller. A malformed note id is answered as not
// found here, where find_note would call it a bad request, so the id is parsed before the pool is
// used.
ApiResult<DekResponse> get_my_dek(const AppState& state, const Caller& caller,
                                  std::string_view note_id) {
    auto id = platform::parse_uuid_text(note_id);
    if (!id) return std::unexpected(ApiError::not_found());
    return state.pool.run([&](Connection& conn) -> ApiResult<DekResponse> {
        // The caller's key is looked up before the note, so a caller without one gets not found
        // and the note and board are not fetched.
        auto key = storage::fetch_note_dek(conn, id->to_string(), caller.identity);
        if (!key) return std::unexpected(key.error());
        if (!*key) return std::unexpected(ApiError::not_found());
        auto note = find_note(conn, note_id);
        if (!note) return std::unexpected(note.error());
        DekResponse out{platform::hex_encode(**key), std::nullopt};
        // A recipient also gets the owner's public key, which stays empty if the owner has none
        // stored. Owners who fetch their own key get no public key, and the extra lookup is
        // skipped.
        if (note->owner != caller.identity) {
            auto pub = public_key_of(conn, note->owner);
            if (!pub) return std::unexpected(pub.error());
            out.owner_pubkey_x25519 = std::move(*pub);
        }
        return out;
    });
}

namespace {

// The owner's key for one recipient: the caller must own the note and the key be hex; the share
// is written with `permission`, or without one with the permission the recipient's share already
// has ("read" for a new share).
ApiResult<void> store_dek(const AppState& state, const Caller& caller, std::string_view note_id,
                          std::string_view recipient, const PutDekBody& body,
                          std::optional<std::string_view> permission) {
    return write_as(state, caller, [&](Connection& conn) -> ApiResult<void> {
        auto note = owned_note(conn, caller, note_id, kNotNoteOwnerDek);
        if (!note) return std::unexpected(note.error());
        auto key = platform::hex_decode(body.encrypted_dek);
        if (!key)
            return std::unexpected(ApiError::bad_request("encrypted_dek must be hex-encoded"));
        // The empty word is only a placeholder: when no permission was passed, the branch below
        // replaces it before the upsert.
        std::string word(permission.value_or(""));
        if (!permission) {
            // Keeps a new key from changing access: a recipient who holds "write" gets the key
            // with "write" again, and one without a share gets "read". The lookup runs in the same
            // write_as callback as the upsert that uses its answer.
            auto held = storage::fetch_note_share_permission(conn, note->id, recipient);
            if (!held) return std::unexpected(held.error());
            word = held->value_or("read");
        }
        if (auto r =
                storage::upsert_note_share(conn, note->id, caller.identity, recipient, *key, word);
            !r)
            return std::unexpected(r.error());
        return {};
    });
}

}  // namespace

// The caller is passed as the recipient, and store_dek demands that the caller owns the note, so
// this writes the owner's own row, with the permission "delete".
ApiResult<void> put_dek(const AppState& state, const Caller& caller, std::string_view note_id,
                        const PutDekBody& body) {
    return store_dek(state, caller, note_id, caller.identity, body, "delete");
}

// Passing no permission tells store_dek to keep the one the recipient holds. With no share yet,
// this call creates one with "read". Unlike the target in share_note, identity_id is not resolved
// as a friendly name.
ApiResult<void> put_dek_for_identity(const AppState& state, const Caller& caller,
                                     std::string_view note_id, std::string_view identity_id,
                                     const PutDekBody& body) {
    return store_dek(state, caller, note_id, identity_id, body, std::nullopt);
}

}  // namespace kuv::api::ops
