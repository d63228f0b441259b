#pragma once
// The claims of tokens whose signature and claims were already checked, so a client that sends
// the same bearer token on every request pays the signature arithmetic once. Keyed by the whole
// token text; an entry is served only before the token's expiry and is never renewed by use.
// Bounded: when full, the entry used least recently makes room. Safe to use from any number of
// threads.
//
// Only tokens that passed every check may be remembered, so hostile input cannot fill it.
#include <cstddef>

#include "kuv/platform/expiring_cache.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::platform {

template <class Claims>
class VerifiedTokenCache : public ExpiringCache<Claims> {
  public:
    static constexpr std::size_t kDefaultCapacity = kDefaultLimits.verified_tokens;

    explicit VerifiedTokenCache(std::size_t capacity = kDefaultCapacity)
        : ExpiringCache<Claims>(capacity) {}
};

}  // namespace kuv::platform
