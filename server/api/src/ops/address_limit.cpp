#include "kuv/api/ops/address_limit.hpp"

#include <algorithm>

namespace kuv::api::ops {
namespace {

void prune(std::vector<AddressLimit::Clock::time_point>& calls, AddressLimit::Clock::time_point now,
           AddressLimit::Clock::duration window) {
    auto live = std::ranges::find_if(calls, [&](auto t) { return now - t < window; });
    calls.erase(calls.begin(), live);
}

}  // namespace

void AddressLimit::make_room(Clock::time_point now) {
    for (auto it = clients_.begin(); it != clients_.end();) {
        prune(it->second, now, limits_.window);
        it = it->second.empty() ? clients_.erase(it) : std::next(it);
    }
    if (clients_.size() < limits_.max_clients) return;
    auto least_recent = std::ranges::min_element(
        clients_, {}, [](const auto& entry) { return entry.second.back(); });
    clients_.erase(least_recent);
}

std::optional<std::chrono::seconds> AddressLimit::try_acquire(std::string_view client,
                                                              Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(std::string(client));
    if (it == clients_.end()) {
        if (clients_.size() >= limits_.max_clients) make_room(now);
        it = clients_.emplace(std::string(client), std::vector<Clock::time_point>{}).first;
        it->second.reserve(limits_.per_client);
    }
    prune(it->second, now, limits_.window);
    if (it->second.size() < limits_.per_client) {
        it->second.push_back(now);
        return std::nullopt;
    }
    auto wait = std::chrono::ceil<std::chrono::seconds>(it->second.front() + limits_.window - now);
    return std::max(wait, std::chrono::seconds(1));
}

void AddressLimit::refund(std::string_view client) {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(std::string(client));
    if (it != clients_.end() && !it->second.empty()) it->second.pop_back();
}

}  // namespace kuv::api::ops
