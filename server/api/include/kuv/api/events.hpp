#pragma once
// Change events and the broadcast channel that carries them from request handlers to the
// WebSocket connections. The channel is a ring of 128 envelopes: publishing never waits, each
// receiver reads at its own position, and one that falls more than 128 behind is told how many
// it lost. Each receiver belongs to an identity, which holds a bounded number of them. Safe for
// any number of concurrent publishers and receivers.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kuv/api/event_delivery.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::api {

struct WsEvent {
    enum class Kind {
        NoteUpdated,
        NoteDeleted,
        BoardUpdated,
        BlockCreated,
        BlockUpdated,
        BlockMoved,
        BlockDeleted,
        PageResolved,
        EmbeddingIndexed,
    };
    explicit WsEvent(Kind k) : kind(k) {}
    static WsEvent with_id(Kind k, std::string id) {
        WsEvent e{k};
        e.id = std::move(id);
        return e;
    }

    Kind kind;
    std::string id;        // NoteUpdated, NoteDeleted, BoardUpdated
    std::string note_id;   // block events, PageResolved
    std::string block_id;  // block events, EmbeddingIndexed ("*" for a reindex)
    std::string title;     // PageResolved
    std::int64_t indexed = 0;
    std::int64_t total = 0;

    static WsEvent note_updated(std::string id) {
        return with_id(Kind::NoteUpdated, std::move(id));
    }
    static WsEvent note_deleted(std::string id) {
        return with_id(Kind::NoteDeleted, std::move(id));
    }
    static WsEvent board_updated(std::string id) {
        return with_id(Kind::BoardUpdated, std::move(id));
    }
    static WsEvent block(Kind k, std::string note_id, std::string block_id) {
        WsEvent e{k};
        e.note_id = std::move(note_id);
        e.block_id = std::move(block_id);
        return e;
    }
    static WsEvent page_resolved(std::string title, std::string note_id) {
        WsEvent e{Kind::PageResolved};
        e.title = std::move(title);
        e.note_id = std::move(note_id);
        return e;
    }
    static WsEvent embedding_indexed(std::string block_id, std::int64_t indexed,
                                     std::int64_t total) {
        WsEvent e{Kind::EmbeddingIndexed};
        e.block_id = std::move(block_id);
        e.indexed = indexed;
        e.total = total;
        return e;
    }

    // {"event": word, then the kind's own members in order}.
    std::string serialize() const;
};

struct EventEnvelope {
    EventEnvelope(std::string actor_id, WsEvent change)
        : actor(std::move(actor_id)), event(std::move(change)) {}

    std::string actor;  // identity id of the caller that caused the change; never sent
    WsEvent event;
    // Shared by the receivers of this envelope; set by publishing.
    std::shared_ptr<const EventDelivery> delivery;
};

class EventChannel;

// One reader of the channel. Not shared between threads; create one per connection.
class EventReceiver {
  public:
    struct Lagged {
        std::uint64_t missed;
    };
    struct Empty {};
    using Item = std::variant<std::shared_ptr<const EventEnvelope>, Lagged, Empty>;

    ~EventReceiver();
    EventReceiver(const EventReceiver&) = delete;
    EventReceiver& operator=(const EventReceiver&) = delete;

    // The next envelope, a lag report (the position then moves to the oldest kept), or Empty.
    Item try_recv();
    // Called after every publish (from the publisher's thread, outside the channel's lock), so
    // a waiting reader can be woken; set it before waiting.
    void set_waker(std::function<void()> waker);

  private:
    friend class EventChannel;
    struct State {
        std::string identity;
        std::uint64_t next = 0;
        std::function<void()> waker;
    };
    EventReceiver(std::shared_ptr<EventChannel> ch, std::shared_ptr<State> st)
        : channel_(std::move(ch)), state_(std::move(st)) {}
    std::shared_ptr<EventChannel> channel_;
    std::shared_ptr<State> state_;
};

class EventChannel : public std::enable_shared_from_this<EventChannel> {
  public:
    static constexpr std::size_t kCapacity = platform::kDefaultLimits.change_events;
    // `per_identity`: the receivers one identity may hold at once.
    static std::shared_ptr<EventChannel> create(
        std::size_t per_identity = platform::kDefaultLimits.event_streams_per_identity) {
        return std::shared_ptr<EventChannel>(new EventChannel(per_identity));
    }

    // Never waits; an envelope published while nobody listens is dropped. It reaches the
    // receivers of its actor and of those `readers` (identities, in byte order) that hold one,
    // and wakes only those (and any still behind): the others step past it.
    void publish(EventEnvelope envelope, std::vector<std::string> readers = {});
    // Whether an identity other than `actor` holds a receiver: only then is there anyone to
    // decide an event of `actor` for.
    bool others_listen(std::string_view actor) const;
    // A receiver of `identity`; none when it holds `per_identity` already.
    std::unique_ptr<EventReceiver> subscribe(std::string identity);
    std::size_t receiver_count() const;

  private:
    friend class EventReceiver;
    explicit EventChannel(std::size_t per_identity) : per_identity_(per_identity) {}
    const std::size_t per_identity_;
    mutable std::mutex mu_;
    std::deque<std::shared_ptr<const EventEnvelope>> ring_;
    std::uint64_t head_ = 0;  // sequence number of the next envelope
    std::vector<std::shared_ptr<EventReceiver::State>> receivers_;
    std::map<std::string, std::size_t, std::less<>> per_identity_held_;  // never 0
};

}  // namespace kuv::api
