/*
 * Keeps a bounded table of sessions keyed by a random UUID, each owned by one identity, with a
 * last-use time, a count of requests in progress and a stream. Opening one sweeps expired
 * sessions, then makes room under the per-identity limit and under the total limit, ending old
 * sessions rather than refusing the newcomer. The methods that take the mutex call helpers that do
 * not lock, so those helpers must run with it already held. Wherever a session is removed its
 * stream is closed first.
 */
#include <algorithm>
#include <map>

#include "kuv/mcp/transport.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::mcp {

void SessionStore::sweep(Clock::time_point now) {
    std::erase_if(sessions_, [&](auto& entry) {
        if (!expired(entry.second, now)) return false;
        entry.second.stream.close();
        return true;
    });
}

// Ends at most one session. With a limit of 2 and 2 held, the least recently used goes, leaving
// one and so a free place for the session about to be added.
void SessionStore::make_room_for(const platform::Uuid& identity) {
    std::size_t held = 0;
    auto oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->second.identity != identity) continue;
        ++held;
        if (oldest == sessions_.end() || it->second.last_used < oldest->second.last_used)
            oldest = it;
    }
    // The second test covers a limit of 0 with nothing held, where there is no session to erase.
    if (held < limits_.max_sessions_per_identity || oldest == sessions_.end()) return;
    oldest->second.stream.close();
    sessions_.erase(oldest);
}

bool SessionStore::end_one_of_largest_holder() {
    using It = decltype(sessions_)::iterator;
    struct Held {
        std::size_t count = 0;
        It oldest;
    };
    std::map<platform::Uuid, Held> held;
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        Held& h = held[it->second.identity];
        // The count is tested before the iterator is read, since a new entry's `oldest` points at
        // no session yet.
        if (h.count++ == 0 || it->second.last_used < h.oldest->second.last_used) h.oldest = it;
    }
    const Held* victim = nullptr;
    // The most sessions wins; on equal counts, the holder whose oldest session has been idle
    // longest loses it.
    for (const auto& [identity, h] : held)
        if (!victim || h.count > victim->count ||
            (h.count == victim->count &&
             h.oldest->second.last_used < victim->oldest->second.last_used))
            victim = &h;
    if (!victim) return false;
    victim->oldest->second.stream.close();
    sessions_.erase(victim->oldest);
    return true;
}

std::optional<std::string> SessionStore::open(const platform::Uuid& identity, Clock::time_point now,
                                              std::string_view revision) {
    std::lock_guard lock(mutex_);
    // Sweeping first keeps expired sessions from counting towards either limit and costing a live
    // one its place.
    sweep(now);
    make_room_for(identity);
    // A full store makes room at the cost of its largest holder: the newcomer itself when it
    // holds the most.
    if (sessions_.size() >= limits_.max_sessions && !end_one_of_largest_holder())
        return std::nullopt;
    auto id = platform::Uuid::new_v4().to_string();
    sessions_.emplace(id, Session{identity, now, 0, {}, revision});
    return id;
}

// Expiry is applied on lookup too, so a session that ran out since the last sweep is removed here
// and reported as absent.
std::unordered_map<std::string, SessionStore::Session>::iterator SessionStore::find_live(
    const std::string& id, Clock::time_point now) {
    auto it = sessions_.find(id);
    if (it == sessions_.end() || !expired(it->second, now)) return it;
    it->second.stream.close();
    sessions_.erase(it);
    return sessions_.end();
}

bool SessionStore::touch(const std::string& id, const platform::Uuid& identity,
                         Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = find_live(id, now);
    if (it == sessions_.end()) return false;
    // Another identity's session gets the same answer as an unknown id, and its last use is not
    // renewed.
    if (it->second.identity != identity) return false;
    it->second.last_used = now;
    return true;
}

bool SessionStore::close(const std::string& id, const platform::Uuid& identity) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second.identity != identity) return false;
    it->second.stream.close();
    sessions_.erase(it);
    return true;
}

std::string_view SessionStore::revision(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? std::string_view() : it->second.revision;
}

bool SessionStore::begin_request(const std::string& id, std::size_t count) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    // Subtracting the clamped count keeps the unsigned room from wrapping. With a queue of 8 and 6
    // in progress, 2 more fit and 3 are refused whole.
    if (it == sessions_.end() ||
        count > limits_.queue - std::min(limits_.queue, it->second.in_progress))
        return false;
    it->second.in_progress += count;
    return true;
}

void SessionStore::end_request(const std::string& id, std::size_t count) {
    std::lock_guard lock(mutex_);
    // The session may have ended while its requests ran, and the clamp stops the count at zero.
    if (auto it = sessions_.find(id); it != sessions_.end())
        it->second.in_progress -= std::min(count, it->second.in_progress);
}

bool SessionStore::attach_stream(const std::string& id, http::BodyWriter writer) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    // An open stream is never replaced; a new one is taken only once the old one is closed.
    if (it == sessions_.end() || it->second.stream.is_open()) return false;
    it->second.stream = std::move(writer);
    return true;
}

// Asking does not renew the last use, unlike `touch`, but it does remove an expired session.
bool SessionStore::alive(const std::string& id, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = find_live(id, now);
    if (it == sessions_.end()) return false;
    return true;
}

std::size_t SessionStore::size() {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

}  // namespace kuv::mcp
