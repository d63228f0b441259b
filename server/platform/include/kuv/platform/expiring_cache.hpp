#pragma once
// A bounded map from a text to a value with an expiry: an entry is served only before its expiry
// and is never renewed by use; when full, the entry used least recently makes room. What may be
// kept, and so whether hostile input could fill it, is its user's to say (VerifiedTokenCache,
// RefusedTokenCache). Safe to use from any number of threads.
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kuv::platform {

template <class Value>
class ExpiringCache {
  public:
    explicit ExpiringCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    ExpiringCache(const ExpiringCache&) = delete;
    ExpiringCache& operator=(const ExpiringCache&) = delete;

    // The value remembered for exactly `key`, while `now` (Unix seconds) is before the expiry it
    // was remembered with; an entry found expired is dropped.
    std::optional<Value> find(std::string_view key, std::int64_t now) {
        std::lock_guard lock(mutex_);
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        auto entry = it->second;
        if (now >= entry->expires_at) {
            index_.erase(it);
            entries_.erase(entry);
            return std::nullopt;
        }
        entries_.splice(entries_.begin(), entries_, entry);
        return entry->value;
    }

    // Remembers `value` for `key` until `expires_at`; one already expired at `now` is not kept.
    void remember(std::string_view key, Value value, std::int64_t expires_at, std::int64_t now) {
        if (now >= expires_at) return;
        std::lock_guard lock(mutex_);
        if (auto it = index_.find(key); it != index_.end()) {
            it->second->value = std::move(value);
            it->second->expires_at = expires_at;
            entries_.splice(entries_.begin(), entries_, it->second);
            return;
        }
        if (entries_.size() >= capacity_) {
            index_.erase(entries_.back().key);
            entries_.pop_back();
        }
        entries_.push_front(Entry{std::string(key), std::move(value), expires_at});
        // The index views the entry's own text, which a list node never moves.
        index_.emplace(entries_.front().key, entries_.begin());
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    std::size_t capacity() const { return capacity_; }

  private:
    struct Entry {
        std::string key;
        Value value;
        std::int64_t expires_at;
    };

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;
};

}  // namespace kuv::platform
