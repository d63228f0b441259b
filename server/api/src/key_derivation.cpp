/*
 * Derives 32-byte keys with HKDF-SHA256, as an extract without salt followed by an expand whose
 * info label separates one use from another. Keys form a chain: an identity secret gives a board
 * key, and a board key gives the keys of its notes. The same inputs give the same key again, so
 * changing a label or the byte order of an id changes every key derived through it. A failing step
 * passes its error text up unchanged.
 */
#include "kuv/api/key_derivation.hpp"

#include <string_view>

#include "kuv/platform/bytes.hpp"
#include "kuv/platform/crypto.hpp"

namespace kuv::api {
namespace {

using platform::Bytes;

// A UUID contributes its 16 bytes in the order of its hexadecimal text, never the text itself.
Bytes label_with_id(std::string_view label, const platform::Uuid& id) {
    // The id follows the label with no separator: "kuv-board-v1" is 12 bytes, so its info is 12 +
    // 16 = 28 bytes long.
    Bytes info = platform::to_bytes(label);
    info.insert(info.end(), id.bytes().begin(), id.bytes().end());
    return info;
}

std::expected<Key32, std::string> expand(const Key32& prk, platform::ByteView info) {
    Key32 out{};
    if (auto r = platform::hkdf_sha256_expand(prk, info, out); !r)
        return std::unexpected(std::move(r.error()));
    return out;
}

std::expected<Key32, std::string> derive(const Key32& ikm, platform::ByteView info) {
    auto prk = platform::hkdf_sha256_extract({}, ikm);
    if (!prk) return std::unexpected(std::move(prk.error()));
    return expand(*prk, info);
}

}  // namespace

std::expected<Key32, std::string> derive_board_key(const Key32& identity_secret,
                                                   const platform::Uuid& board_id) {
    return derive(identity_secret, label_with_id("kuv-board-v1", board_id));
}

std::expected<Key32, std::string> derive_note_key(const Key32& board_key,
                                                  const platform::Uuid& note_id) {
    return derive(board_key, label_with_id("kuv-note-v1", note_id));
}

// Extracts once and expands twice, so both keys come from one pseudorandom key and differ only by
// label. If either expand fails, neither key is returned.
std::expected<NotesAndAiKeys, std::string> derive_notes_and_ai_keys(const Key32& secret) {
    auto prk = platform::hkdf_sha256_extract({}, secret);
    if (!prk) return std::unexpected(std::move(prk.error()));
    auto notes = expand(*prk, platform::as_bytes("kuv-v1-notes"));
    if (!notes) return std::unexpected(std::move(notes.error()));
    auto ai = expand(*prk, platform::as_bytes("kuv-v1-ai"));
    if (!ai) return std::unexpected(std::move(ai.error()));
    return NotesAndAiKeys{*notes, *ai};
}

std::expected<Key32, std::string> derive_share_key(const Key32& shared_secret) {
    return derive(shared_secret, platform::as_bytes("kuv-share-v1"));
}

}  // namespace kuv::api
