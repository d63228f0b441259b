#pragma once
// The key hierarchy that clients compute and the server never needs: an identity's X25519 secret
// gives each of its boards a board key, a board key gives each note on it a note key, the X25519
// shared secret of two identities gives the key that wraps keys between them, and one secret
// gives a notes key and an AI key. All are HKDF-SHA-256 without salt over a 32-byte input, with
// a fixed label as info (followed by the 16 bytes of a UUID where one is named). Kept here so the
// server's own tests and tools derive exactly what clients do. Pure functions; thread-safe.
#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "kuv/platform/uuid.hpp"

namespace kuv::api {

using Key32 = std::array<std::uint8_t, 32>;

struct NotesAndAiKeys {
    Key32 notes;
    Key32 ai;
};

// Info "kuv-board-v1" + the board id's bytes (28 bytes).
std::expected<Key32, std::string> derive_board_key(const Key32& identity_secret,
                                                   const platform::Uuid& board_id);
// Info "kuv-note-v1" + the note id's bytes (27 bytes).
std::expected<Key32, std::string> derive_note_key(const Key32& board_key,
                                                  const platform::Uuid& note_id);
// One pseudorandom key expanded twice: "kuv-v1-notes", then "kuv-v1-ai".
std::expected<NotesAndAiKeys, std::string> derive_notes_and_ai_keys(const Key32& secret);
// Info "kuv-share-v1"; the result is an AES-256-GCM key.
std::expected<Key32, std::string> derive_share_key(const Key32& shared_secret);

}  // namespace kuv::api
