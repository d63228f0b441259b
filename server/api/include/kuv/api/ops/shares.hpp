#pragma once
// Note shares and note data keys. A note belongs to the owner of its board; only that identity
// shares a note, lists or revokes its shares and stores wrapped data keys for it (a recipient's
// level, even "delete", gives no say over shares). Every identity lists what was shared with it
// and reads its own wrapped key of a note.
//
// A note is named by the text its client sent. It must read as a UUID ("invalid note id"
// otherwise), and every statement uses the note's canonical id, so a braced or uppercase id
// reaches the same rows as the lowercase one. A recipient named in a path is used as written.
#include <string_view>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/records/sharing.hpp"
#include "kuv/api/state.hpp"

namespace kuv::api::ops {

// Writes the recipient's share whole (permission, key or none, a new time).
ApiResult<void> share_note(const AppState& state, const Caller& caller, std::string_view note_id,
                           const ShareBody& body);
// Every recipient but the owner itself, with name and public key when the identity is known.
ApiResult<std::vector<ShareEntry>> list_shares(const AppState& state, const Caller& caller,
                                               std::string_view note_id);
// Done also when there was no such share.
ApiResult<void> delete_share(const AppState& state, const Caller& caller, std::string_view note_id,
                             std::string_view identity_id);
ApiResult<std::vector<SharedNoteEntry>> get_shared_with_me(const AppState& state,
                                                           const Caller& caller);

// The caller's own wrapped key with the owner's public key (none for the owner itself). A note
// id that is no UUID names no key: NotFound, like a missing key.
ApiResult<DekResponse> get_my_dek(const AppState& state, const Caller& caller,
                                  std::string_view note_id);
// The owner's own key row, with the level "delete".
ApiResult<void> put_dek(const AppState& state, const Caller& caller, std::string_view note_id,
                        const PutDekBody& body);
// A recipient's key; the recipient keeps its level, or gets "read" with a new share.
ApiResult<void> put_dek_for_identity(const AppState& state, const Caller& caller,
                                     std::string_view note_id, std::string_view identity_id,
                                     const PutDekBody& body);

}  // namespace kuv::api::ops
