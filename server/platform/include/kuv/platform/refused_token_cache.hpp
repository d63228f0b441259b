#pragma once
// Tokens whose signature failed with one key, so that the same forged token sent again is refused
// without the signature arithmetic. A check of the same text with the same key fails every time,
// so an entry never refuses a token that would pass; only signature failures are remembered (every
// other refusal is made before the signature, and costs no check). Each entry is the token's
// SHA-256, 32 bytes whatever the token's length, and the count is bounded: when full, the entry
// used least recently makes room. Safe to use from any number of threads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "kuv/platform/crypto.hpp"
#include "kuv/platform/expiring_cache.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::platform {

class RefusedTokenCache {
  public:
    static constexpr std::size_t kDefaultCapacity = kDefaultLimits.refused_tokens;

    explicit RefusedTokenCache(std::size_t capacity = kDefaultCapacity) : digests_(capacity) {}

    bool contains(std::string_view token) { return digests_.find(digest(token), 0).has_value(); }
    void remember(std::string_view token) { digests_.remember(digest(token), {}, kNever, 0); }

    std::size_t size() const { return digests_.size(); }
    std::size_t capacity() const { return digests_.capacity(); }

  private:
    static constexpr std::int64_t kNever = INT64_MAX;

    static std::string digest(std::string_view token) {
        auto d = sha256(as_bytes(token));
        return {reinterpret_cast<const char*>(d.data()), d.size()};
    }

    // Keyed by the digest, holding nothing and never expiring.
    ExpiringCache<std::monostate> digests_;
};

}  // namespace kuv::platform
