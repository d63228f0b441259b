#pragma once
// Identities: a local UUID with a friendly name, optionally an X25519 public key, and the
// embeddings opt-in flag. Ids are passed as text and used unchanged. These functions make no
// access checks; callers test who may do what. Safe to call from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/storage/query.hpp"

namespace kuv::storage {

// One `identities` row; the embeddings flag is read by `fetch_embeddings_enabled` alone.
struct Identity {
    std::string id;
    std::string friendly_name;
    std::string created_at;  // the stored text, not parsed
    std::optional<Bytes> public_key_x25519;
};

// Inserts the row with the current time unless a row with this id, or one whose friendly name
// has exactly these bytes, already exists. Gives true when the row was written and false when
// it was ignored, so a caller never reports an identity that was not stored.
Result<bool> insert_identity(Connection& conn, std::string_view id, std::string_view friendly_name);

Result<std::optional<Identity>> fetch_identity(Connection& conn, std::string_view id);

// Compares through the database's LOWER, which folds ASCII letters only; with several matches
// the first row the database yields.
Result<std::optional<Identity>> find_identity_by_name(Connection& conn, std::string_view name);

// Whether an identity other than `except_id` holds a name equal to `name` under LOWER (ASCII
// letters only): the uniqueness rule of friendly names. A caller tests it in the IMMEDIATE
// transaction that then writes the name, so that no other name can be written in between.
Result<bool> friendly_name_taken(Connection& conn, std::string_view name,
                                 std::string_view except_id);

// The identities the owner has shared a board with, each once, most recent share first, at
// most 10; a recipient without an identities row is left out.
Result<std::vector<Identity>> fetch_recent_contacts(Connection& conn, std::string_view owner_id);

// The number of rows changed (0 when no row has the id). A name that another row holds with
// exactly these bytes fails on the UNIQUE constraint.
Result<std::int64_t> update_friendly_name(Connection& conn, std::string_view friendly_name,
                                          std::string_view id);

// Deletes the identity: its boards are sealed for removal (removals.hpp: from the commit on
// nothing reaches them or their notes, and `finish_removal` deletes what they hold in steps), its
// devices and its row go (and by cascade its tags), and so do the OAuth codes and refresh tokens
// issued to it, in one transaction: either all of it happens or nothing does. Gives the ids of
// the sealed boards.
Result<std::vector<std::string>> purge_identity(Connection& conn, std::string_view id);

// The number of notes, of any identity, whose `blob_key` names the same blob as this key (the
// same text, with "\" taken as "/" as the blob store takes it), leaving out those being removed:
// a blob only they name may go.
Result<std::int64_t> count_notes_with_blob_key(Connection& conn, std::string_view blob_key);

// Stores the bytes unchanged; true when the identity has a row (false: nothing stored).
Result<bool> update_identity_public_key(Connection& conn, platform::ByteView public_key,
                                        std::string_view id);

// The earliest created identity holding exactly this public key, or none.
Result<std::optional<Identity>> fetch_oldest_identity_with_public_key(
    Connection& conn, platform::ByteView public_key);

// True when the stored flag is not 0; false for an id without a row.
Result<bool> fetch_embeddings_enabled(Connection& conn, const Uuid& id);
// True when the identity has a row (false: nothing stored).
Result<bool> update_embeddings_enabled(Connection& conn, bool enabled, const Uuid& id);

}  // namespace kuv::storage
