#pragma once
// How identities and devices come into being outside device linking: registration (by invite, or
// by anyone with open registration), the first-run bootstrap of the local identity, and a further
// device that an authenticated identity registers with keys of its own choosing.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/records/identity.hpp"
#include "kuv/api/state.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::api::ops {

// The first device of a new identity.
struct NewAccount {
    std::string device_name;
    std::string device_pub_key_x25519;
    std::string device_pub_key_ed25519;
    std::optional<std::array<std::uint8_t, 32>> public_key_x25519;  // the identity's, if known
};

struct Account {
    platform::Uuid identity_id;
    platform::Uuid device_id;
};

// Writes the identity (named "user-" and the first 8 characters of its id), its device and its
// board "Notes" in one transaction, so that either all three exist or none does. A generated name
// that another identity holds draws a new identity id (and so a new name). Failures are Internal
// with the storage error's text.
ApiResult<Account> create_account(const storage::Pool& pool, const NewAccount& account);

// POST "/register": the invite check (unless open registration), then a new identity with its
// device "web" and board "Notes", and the device token. Refusals: Forbidden "invite_required",
// "invalid_invite", "invite_revoked"; under open registration RateLimited once `client` (an
// address key) has used up its registrations of the hour (the state's
// `open_register_throttle`); `retry_after`, when given, then holds the time until it may
// register again.
ApiResult<RegisterResponse> register_account(const AppState& state, std::string_view client,
                                             const RegisterBody& body,
                                             std::chrono::seconds* retry_after = nullptr);

// POST "/auth/device": BadRequest "invalid device_id" / "invalid identity_id", Forbidden for
// another identity than the caller's, Storage when the insert fails (a taken id among others).
ApiResult<RegisterDeviceResponse> register_device(const AppState& state, const Caller& caller,
                                                  const RegisterDeviceBody& body);

}  // namespace kuv::api::ops
