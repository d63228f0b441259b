#include "kuv/api/ops/link_throttle.hpp"

namespace kuv::api::ops {

bool LinkCodeThrottle::try_acquire(std::string_view client, Clock::time_point now) {
    // Held across both counts, so that the total and the client's count move together.
    std::lock_guard lock(mutex_);
    while (!all_.empty() && now - all_.front() >= limits_.window) all_.pop_front();
    if (all_.size() >= limits_.total) return false;
    if (per_client_.refused_for(client, now)) return false;
    all_.push_back(now);
    return true;
}

void LinkCodeThrottle::refund(std::string_view client) {
    std::lock_guard lock(mutex_);
    if (!all_.empty()) all_.pop_back();
    per_client_.refund(client);
}

}  // namespace kuv::api::ops
