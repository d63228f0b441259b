#pragma once
// Note shares: one row per note and recipient, carrying the recipient's permission word and the
// note's data key wrapped for it (opaque bytes; the server never looks inside). A row whose owner
// is its recipient is that identity's own key row. Also the effective permission of an identity
// on a note.
//
// Ids are passed, bound and returned as text and never parsed here. No access checks.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/storage/pool.hpp"

namespace kuv::storage {

struct NoteShare {
    std::string note_id;
    std::string owner_identity_id;
    std::string shared_with_id;
    std::optional<Bytes> encrypted_dek;
    std::string permission;
    std::string created_at;
};

struct SharedNote {
    std::string note_id;
    std::string note_type;  // the stored word, not parsed
    std::string board_id;
    std::string owner_identity_id;
    std::optional<std::string> owner_friendly_name;
    std::optional<Bytes> encrypted_dek;
    std::optional<std::string> snippet;  // the note's preview; absent when empty or not UTF-8
};

// Writes the share stamped with the current time, replacing a row for the same note and
// recipient whole. Fails when no note has the id.
Result<void> upsert_note_share(Connection& conn, std::string_view note_id,
                               std::string_view owner_identity_id, std::string_view shared_with_id,
                               const std::optional<Bytes>& encrypted_dek,
                               std::string_view permission);

// Every share row of the note, the owner's own key row included; database order.
Result<std::vector<NoteShare>> fetch_note_shares(Connection& conn, std::string_view note_id);

// The shares made to the recipient whose note exists; database order.
Result<std::vector<SharedNote>> fetch_notes_shared_with(Connection& conn,
                                                        std::string_view shared_with_id);

// The board's notes that the owner has shared with anyone (itself included), each once.
Result<std::vector<std::string>> list_owner_shared_note_ids(Connection& conn,
                                                            std::string_view board_id,
                                                            std::string_view owner_identity_id);

Result<void> remove_note_share(Connection& conn, std::string_view note_id,
                               std::string_view shared_with_id);

// The board's notes shared with the recipient.
Result<std::set<std::string>> list_recipient_shared_note_ids(Connection& conn,
                                                             std::string_view board_id,
                                                             std::string_view shared_with_id);

// The wrapped data key of the identity's share; none when there is no row or it has no key.
Result<std::optional<Bytes>> fetch_note_dek(Connection& conn, std::string_view note_id,
                                            std::string_view identity_id);

// The stored permission word of the identity's share (whatever text it holds), or none.
Result<std::optional<std::string>> fetch_note_share_permission(Connection& conn,
                                                               std::string_view note_id,
                                                               std::string_view identity_id);

// The stored permission word of every share of the note (the owner's own key row included), for
// a question asked of many identities at once; database order.
struct ShareWord {
    std::string shared_with_id;
    std::string permission;
};
Result<std::vector<ShareWord>> fetch_note_share_words(Connection& conn, std::string_view note_id);

// The board of the note as stored text, or none when there is no such note.
Result<std::optional<std::string>> fetch_note_board_id(Connection& conn, std::string_view note_id);

}  // namespace kuv::storage
