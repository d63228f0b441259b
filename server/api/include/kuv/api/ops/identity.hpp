#pragma once
// The calling identity's own profile and keys, its deletion, its recent contacts and the lookup
// of any identity by friendly name. Every operation acts on the caller's identity; none takes an
// identity id from outside.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/records/identity.hpp"
#include "kuv/api/state.hpp"
#include "kuv/storage/db/identity.hpp"

namespace kuv::api::ops {

// An identity's X25519 public key as lowercase hexadecimal; none when it has registered none.
std::optional<std::string> public_key_hex(const storage::Identity& identity);

// The identity answer, with `public_key_hex`.
IdentityResponse identity_response(const storage::Identity& identity);

// NotFound when the caller has no identity row.
ApiResult<IdentityResponse> get_me(const AppState& state, const Caller& caller);

// Trims and checks the name, refuses one that another identity holds under LOWER ("friendly_name
// already taken"), and writes it, creating the caller's row when it has none.
ApiResult<IdentityResponse> update_me(const AppState& state, const Caller& caller,
                                      std::string_view friendly_name);

// The key as hexadecimal text of 32 bytes ("public_key_x25519 must be hex-encoded", "... must be
// 32 bytes"); NotFound when the caller has no identity row to store it in.
ApiResult<void> set_pubkey(const AppState& state, const Caller& caller, std::string_view hex);

// The server's X25519 secret belongs to its local identity alone: every other identity is
// refused (Forbidden) and keeps its own key pair, registered through `set_pubkey`.
ApiResult<PrivkeyResponse> get_privkey(const AppState& state, const Caller& caller);

// Removes the identity with everything it owns in one transaction, ends the streams its devices
// opened, then removes the blobs of its notes that no remaining note names.
ApiResult<void> delete_identity(const AppState& state, const Caller& caller);

// The identities the caller shared a board with most recently, at most 10.
ApiResult<std::vector<IdentityResponse>> recent_contacts(const AppState& state,
                                                         const Caller& caller);

// The identity whose name equals `name` under LOWER (ASCII letters only), the text used as
// given; NotFound when none.
ApiResult<IdentityResponse> lookup_by_name(const AppState& state, std::string_view name);

}  // namespace kuv::api::ops
