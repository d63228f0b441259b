#pragma once
// The streams that outlive the request that opened them (the "/ws" event socket, the MCP server
// stream), kept by the device whose credentials opened them, so that deleting the device or its
// identity ends them before the deletion answers. Safe to use from any thread.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kuv/platform/uuid.hpp"

namespace kuv::api {

class LiveStreams;

// One registered stream; unregistered when dropped.
class LiveStream {
  public:
    ~LiveStream();
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;

    // True once its device or identity was deleted: the stream sends nothing more.
    bool ended() const;
    // Why it ended, short enough for a WebSocket close frame; empty before.
    std::string reason() const;
    // `f` runs once when the stream ends, at once when it has already; from the deleting thread,
    // so it must only hand work elsewhere. Replaces an earlier one; empty drops it.
    void on_end(std::function<void()> f);

  private:
    friend class LiveStreams;
    struct State {
        mutable std::mutex mutex;
        // Set under the mutex, read without it: an answer asks before each row it writes.
        std::atomic<bool> ended = false;
        std::string reason;
        std::function<void()> on_end;
    };
    using Entries =
        std::multimap<platform::Uuid, std::pair<platform::Uuid, std::shared_ptr<State>>>;
    LiveStream(std::shared_ptr<LiveStreams> streams, Entries::iterator at,
               std::shared_ptr<State> state)
        : streams_(std::move(streams)), at_(at), state_(std::move(state)) {}
    static void end(State& state, std::string_view reason);

    std::shared_ptr<LiveStreams> streams_;
    Entries::iterator at_;
    std::shared_ptr<State> state_;
};

class LiveStreams : public std::enable_shared_from_this<LiveStreams> {
  public:
    static std::shared_ptr<LiveStreams> create() {
        return std::shared_ptr<LiveStreams>(new LiveStreams());
    }

    // A stream opened with the credentials of `device` of `identity`. Register it before the
    // device is checked: a deletion that commits after the check then finds it here, and one that
    // committed before fails the check.
    std::unique_ptr<LiveStream> open(const platform::Uuid& identity, const platform::Uuid& device);
    // Ends every stream of the device, or of every device of the identity, saying `reason`.
    // Returns once each is marked ended.
    void end_device(const platform::Uuid& device, std::string_view reason);
    void end_identity(const platform::Uuid& identity, std::string_view reason);
    std::size_t size() const;

  private:
    friend class LiveStream;
    LiveStreams() = default;
    mutable std::mutex mutex_;
    LiveStream::Entries by_device_;  // device id -> (identity id, state)
};

}  // namespace kuv::api
