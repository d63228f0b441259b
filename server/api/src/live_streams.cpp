/*
 * Keeps a table of open streams by device, so that all streams of a device or an identity can be
 * ended from elsewhere. The table and the LiveStream share one State, which therefore outlives a
 * stream dropped while it is being ended. Ending only marks the State and runs its callback; the
 * entry leaves the table when the LiveStream is destroyed, and size() counts it until then.
 */
#include "kuv/api/live_streams.hpp"

#include <vector>

namespace kuv::api {

LiveStream::~LiveStream() {
    std::lock_guard lock(streams_->mutex_);
    streams_->by_device_.erase(at_);
}

bool LiveStream::ended() const {
    return state_->ended.load(std::memory_order_acquire);
}

std::string LiveStream::reason() const {
    std::lock_guard lock(state_->mutex);
    return state_->reason;
}

// A callback set before the end replaces any earlier one; set after the end, it runs at once on
// the caller's thread. Checking under the mutex means an end at the same moment cannot miss it.
void LiveStream::on_end(std::function<void()> f) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->ended) {
            state_->on_end = std::move(f);
            return;
        }
    }
    if (f) f();
}

void LiveStream::end(State& state, std::string_view reason) {
    std::function<void()> f;
    {
        std::lock_guard lock(state.mutex);
        // Only the first end counts: later ones change neither the reason nor run the callback
        // again.
        if (state.ended) return;
        state.reason = reason;
        state.ended = true;
        // Moved out to run after the lock is released, so the callback may call reason() without
        // deadlock.
        f = std::move(state.on_end);
    }
    if (f) f();
}

std::unique_ptr<LiveStream> LiveStreams::open(const platform::Uuid& identity,
                                              const platform::Uuid& device) {
    auto state = std::make_shared<LiveStream::State>();
    std::lock_guard lock(mutex_);
    auto at = by_device_.emplace(device, std::pair{identity, state});
    return std::unique_ptr<LiveStream>(new LiveStream(shared_from_this(), at, std::move(state)));
}

void LiveStreams::end_device(const platform::Uuid& device, std::string_view reason) {
    std::vector<std::shared_ptr<LiveStream::State>> ending;
    {
        std::lock_guard lock(mutex_);
        auto [first, last] = by_device_.equal_range(device);
        for (auto it = first; it != last; ++it) ending.push_back(it->second.second);
    }
    // Outside the table's lock: what a stream runs on its end may drop other streams.
    for (auto& s : ending) LiveStream::end(*s, reason);
}

void LiveStreams::end_identity(const platform::Uuid& identity, std::string_view reason) {
    std::vector<std::shared_ptr<LiveStream::State>> ending;
    {
        std::lock_guard lock(mutex_);
        for (auto& [device, entry] : by_device_)
            if (entry.first == identity) ending.push_back(entry.second);
    }
    for (auto& s : ending) LiveStream::end(*s, reason);
}

std::size_t LiveStreams::size() const {
    std::lock_guard lock(mutex_);
    return by_device_.size();
}

}  // namespace kuv::api
