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

std::optional<std::string> SessionStore::open(const platform::Uuid& identity,
                                              Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (sessions_.size() >= limits_.max_sessions) sweep(now);
    if (sessions_.size() >= limits_.max_sessions) return std::nullopt;
    auto id = platform::Uuid::new_v4().to_string();
    sessions_.emplace(id, Session{identity, now, 0, {}});
    return id;
}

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

bool SessionStore::begin_request(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second.in_progress >= limits_.queue) return false;
    ++it->second.in_progress;
    return true;
}

void SessionStore::end_request(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (auto it = sessions_.find(id); it != sessions_.end() && it->second.in_progress > 0)
        --it->second.in_progress;
}

bool SessionStore::attach_stream(const std::string& id, http::BodyWriter writer) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second.stream.is_open()) return false;
    it->second.stream = std::move(writer);
    return true;
}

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
