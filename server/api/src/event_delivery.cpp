#include "kuv/api/event_delivery.hpp"

namespace kuv::api {

std::optional<bool> EventDelivery::known(std::string_view identity) {
    std::lock_guard lock(mutex_);
    auto it = verdicts_.find(std::string(identity));
    return it == verdicts_.end() ? std::nullopt : it->second.visible;
}

EventDelivery::Asked EventDelivery::ask(std::string_view identity, Waiter& waiter) {
    std::lock_guard lock(mutex_);
    auto [it, first] = verdicts_.try_emplace(std::string(identity));
    if (first) return {std::nullopt, true};
    if (it->second.visible) return {it->second.visible, false};
    it->second.waiters.push_back(std::move(waiter));
    return {};
}

void EventDelivery::settle(std::string_view identity, bool visible) {
    std::vector<Waiter> waiters;
    {
        std::lock_guard lock(mutex_);
        Verdict& v = verdicts_[std::string(identity)];
        v.visible = visible;
        waiters.swap(v.waiters);
    }
    for (auto& w : waiters) w(visible);
}

}  // namespace kuv::api
