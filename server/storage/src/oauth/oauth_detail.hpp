#pragma once
// Shared pieces of the OAuth store's sources (private).
#include <string>
#include <string_view>

#include "kuv/platform/bytes.hpp"
#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/storage/oauth/store_error.hpp"

namespace kuv::storage::oauth_detail {

// What the tables keep of a code or a refresh token: SHA-256 of its text, lowercase hex. A
// stolen database file then hands out no usable grant.
inline std::string secret_hash(std::string_view secret) {
    auto digest = platform::sha256(platform::as_bytes(secret));
    return platform::hex_encode(digest);
}

template <class T>
OAuthResult<T> lift(Result<T>&& r) {
    if (!r) return std::unexpected(OAuthStoreError::from(r.error()));
    return std::move(*r);
}
inline OAuthResult<void> lift(const Result<void>& r) {
    if (!r) return std::unexpected(OAuthStoreError::from(r.error()));
    return {};
}
inline OAuthResult<void> lift_done(const Result<std::int64_t>& r) {
    if (!r) return std::unexpected(OAuthStoreError::from(r.error()));
    return {};
}

}  // namespace kuv::storage::oauth_detail
