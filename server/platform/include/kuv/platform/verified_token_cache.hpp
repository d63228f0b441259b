#pragma once
// The claims of tokens whose signature and claims were already checked, so a client that sends
// the same bearer token on every request pays the signature arithmetic once. Keyed by the whole
// token text; an entry is served only before its expiry and is never renewed by use. Bounded:
// when full, the entry used least recently makes room. Safe to use from any number of threads.
//
// Only tokens that passed every check may be remembered, so hostile input cannot fill it.
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "kuv/platform/limits.hpp"

namespace kuv::platform {

template <class Claims>
class VerifiedTokenCache {
  public:
    static constexpr std::size_t kDefaultCapacity = kDefaultLimits.verified_tokens;

    explicit VerifiedTokenCache(std::size_t capacity = kDefaultCapacity)
        : capacity_(capacity == 0 ? 1 : capacity) {}
    VerifiedTokenCache(const VerifiedTokenCache&) = delete;
    VerifiedTokenCache& operator=(const VerifiedTokenCache&) = delete;

    // The claims remembered for exactly `token`, while `now` (Unix seconds) is before the expiry
    // it was remembered with; an entry found expired is dropped.
    std::optional<Claims> find(std::string_view token, std::int64_t now) {
        std::lock_guard lock(mutex_);
        auto it = index_.find(token);
        if (it == index_.end()) return std::nullopt;
        auto entry = it->second;
        if (now >= entry->expires_at) {
            index_.erase(it);
            entries_.erase(entry);
            return std::nullopt;
        }
        entries_.splice(entries_.begin(), entries_, entry);
        return entry->claims;
    }

    // Remembers a verified token until `expires_at`; one already expired at `now` is not kept.
    void remember(std::string_view token, Claims claims, std::int64_t expires_at,
                  std::int64_t now) {
        if (now >= expires_at) return;
        std::lock_guard lock(mutex_);
        if (auto it = index_.find(token); it != index_.end()) {
            it->second->claims = std::move(claims);
            it->second->expires_at = expires_at;
            entries_.splice(entries_.begin(), entries_, it->second);
            return;
        }
        if (entries_.size() >= capacity_) {
            index_.erase(entries_.back().token);
            entries_.pop_back();
        }
        entries_.push_front(Entry{std::string(token), std::move(claims), expires_at});
        // The key views the entry's own text, which a list node never moves.
        index_.emplace(entries_.front().token, entries_.begin());
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    std::size_t capacity() const { return capacity_; }

  private:
    struct Entry {
        std::string token;
        Claims claims;
        std::int64_t expires_at;
    };

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;
};

}  // namespace kuv::platform
