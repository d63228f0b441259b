#include "kuv/api/ops/link_throttle.hpp"

#include <algorithm>

namespace kuv::api::ops {

void LinkCodeThrottle::prune(std::deque<Clock::time_point>& misses, Clock::time_point now) const {
    while (!misses.empty() && now - misses.front() >= limits_.window) misses.pop_front();
}

void LinkCodeThrottle::forget_idle_clients(Clock::time_point now) {
    for (auto it = clients_.begin(); it != clients_.end();) {
        prune(it->second, now);
        it = it->second.empty() ? clients_.erase(it) : std::next(it);
    }
}

bool LinkCodeThrottle::try_acquire(std::string_view client, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    prune(all_, now);
    if (all_.size() >= limits_.total) return false;
    auto it = clients_.find(std::string(client));
    if (it == clients_.end()) {
        // Every live entry holds a miss that `all_` holds too, so after forgetting the idle ones
        // at most `total` remain; the map never grows past `max_clients`.
        if (clients_.size() >= limits_.max_clients) forget_idle_clients(now);
        if (clients_.size() >= limits_.max_clients) return false;
        it = clients_.emplace(std::string(client), std::deque<Clock::time_point>{}).first;
    }
    prune(it->second, now);
    if (it->second.size() >= limits_.per_client) return false;
    it->second.push_back(now);
    all_.push_back(now);
    return true;
}

void LinkCodeThrottle::refund(std::string_view client) {
    std::lock_guard lock(mutex_);
    if (!all_.empty()) all_.pop_back();
    auto it = clients_.find(std::string(client));
    if (it != clients_.end() && !it->second.empty()) it->second.pop_back();
}

LinkCodeThrottle::Clock::duration LinkCodeThrottle::retry_after(std::string_view client,
                                                                Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Clock::duration wait{0};
    // The moment the oldest count of a full list leaves the window.
    auto until_one_lapses = [&](std::deque<Clock::time_point>& counted, std::size_t bound) {
        prune(counted, now);
        if (counted.size() >= bound) wait = std::max(wait, counted.front() + limits_.window - now);
    };
    until_one_lapses(all_, limits_.total);
    if (auto it = clients_.find(std::string(client)); it != clients_.end())
        until_one_lapses(it->second, limits_.per_client);
    else if (clients_.size() >= limits_.max_clients)
        wait = std::max(wait, limits_.window);
    return wait;
}

}  // namespace kuv::api::ops
