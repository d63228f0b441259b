#pragma once
// Authorization codes. A code is a bearer secret, so the table keeps only its SHA-256 (as
// lowercase hex) in the `code` column: callers pass and receive the code itself and the store
// hashes it. The store decides nothing about validity: callers test expiry, client, redirect
// URI and PKCE on the record it returns. Safe to call from any thread.
#include <optional>
#include <string>
#include <string_view>

#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/oauth/store_error.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::storage {

struct AuthCode {
    std::string code;  // the code as the client holds it, never stored
    std::string client_id;
    platform::Uuid identity_id;
    platform::Uuid device_id;
    std::string redirect_uri;
    std::string scope;
    std::string code_challenge;
    platform::Timestamp expires_at{};
    bool consumed = false;

    // Void from expires_at itself on.
    bool is_expired(platform::Timestamp now = platform::now_utc()) const {
        return now >= expires_at;
    }
};

// Stores the code's hash with the method "S256". An existing code or a client_id without a
// client row fails.
OAuthResult<void> insert_auth_code(Connection& conn, const AuthCode& code);

// Reads the code and marks it consumed in one immediate transaction, so of any number of
// concurrent calls for one code exactly one sees consumed false. Gives the record as it was
// before the call (consumed true on a repeated use); none, writing nothing, for an unknown
// code. A stored value that does not parse fails, and the code stays marked.
OAuthResult<std::optional<AuthCode>> consume_auth_code(Connection& conn, std::string_view code);

}  // namespace kuv::storage
