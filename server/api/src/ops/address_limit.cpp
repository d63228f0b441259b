/*
 * Admits or refuses calls per client over a sliding window, from the recorded times of earlier
 * calls. A client is counted under its own address while that table has room; once it is full, a
 * newcomer shares its network's entry, whose allowance is multiplied by network_share, and is
 * refused outright only when the network table is full too. An admitted call is recorded at once,
 * and a refund takes one back. Both run under one mutex.
 */
#include "kuv/api/ops/address_limit.hpp"

#include <algorithm>

#include "kuv/api/address_key.hpp"

namespace kuv::api::ops {
namespace {

using Clock = AddressLimit::Clock;

// Times are appended in call order, so the expired ones sit at the front. A call exactly one
// window old has expired, and when none is live the list ends up empty.
void prune(std::vector<Clock::time_point>& calls, Clock::time_point now, Clock::duration window) {
    auto live = std::ranges::find_if(calls, [&](auto t) { return now - t < window; });
    calls.erase(calls.begin(), live);
}

// Rounds up, so that waiting the stated time is enough: 1.2 s gives 2, and 0.2 s or a moment
// already past gives 1.
std::chrono::seconds until(Clock::time_point when, Clock::time_point now) {
    return std::max(std::chrono::ceil<std::chrono::seconds>(when - now), std::chrono::seconds(1));
}

}  // namespace

bool AddressLimit::has_room(Table& table, Clock::time_point now) const {
    if (table.entries.size() < limits_.max_clients) return true;
    // next_lapse is never later than the first entry's lapse, so before it a sweep of a full table
    // could free nothing.
    if (now < table.next_lapse) return false;
    auto next = Clock::time_point::max();
    for (auto it = table.entries.begin(); it != table.entries.end();) {
        prune(it->second, now, limits_.window);
        if (it->second.empty()) {
            it = table.entries.erase(it);
            continue;
        }
        next = std::min(next, it->second.back() + limits_.window);
        ++it;
    }
    table.next_lapse = next;
    return table.entries.size() < limits_.max_clients;
}

std::optional<std::chrono::seconds> AddressLimit::refused_for(std::string_view client,
                                                              Clock::time_point now) {
    std::lock_guard lock(mutex_);
    std::string key(client);
    auto it = clients_.entries.find(key);
    std::size_t allowance = limits_.per_client;
    if (it == clients_.entries.end()) {
        if (has_room(clients_, now)) {
            it = clients_.entries.emplace(std::move(key), Calls{}).first;
            clients_.next_lapse = std::min(clients_.next_lapse, now + limits_.window);
        } else {
            key = network_of(client);
            it = networks_.entries.find(key);
            if (it == networks_.entries.end()) {
                if (!has_room(networks_, now))
                    return until(std::min(clients_.next_lapse, networks_.next_lapse), now);
                it = networks_.entries.emplace(std::move(key), Calls{}).first;
                networks_.next_lapse = std::min(networks_.next_lapse, now + limits_.window);
            }
            allowance = limits_.per_client * limits_.network_share;
        }
    }
    Calls& calls = it->second;
    prune(calls, now, limits_.window);
    // A refused call is not recorded, so retrying does not lengthen the wait. With an allowance of
    // 2, a window of 60 s and calls at 0 and 50, a call at 55 is told 5 s.
    if (calls.size() < allowance) {
        calls.push_back(now);
        return std::nullopt;
    }
    return until(calls.front() + limits_.window, now);
}

void AddressLimit::refund(std::string_view client) {
    std::lock_guard lock(mutex_);
    // Counted under the address when it has an entry, else under its network.
    Table* table = &clients_;
    auto it = clients_.entries.find(std::string(client));
    if (it == clients_.entries.end()) {
        table = &networks_;
        it = networks_.entries.find(network_of(client));
        if (it == networks_.entries.end()) return;
    }
    if (!it->second.empty()) it->second.pop_back();
    // An entry without calls would hold a place in the table that a new client could use.
    if (it->second.empty())
        table->entries.erase(it);
    else  // the entry now lapses with its earlier call
        table->next_lapse = std::min(table->next_lapse, it->second.back() + limits_.window);
}

}  // namespace kuv::api::ops
