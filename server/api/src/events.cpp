/*
 * Writes events as JSON and passes them from publishers to subscribed receivers through one
 * bounded ring. publish appends an envelope and wakes the receivers concerned, and each receiver
 * then pulls at its own pace with try_recv. Every envelope has a sequence number: head_ is the
 * next one to be given, and the ring holds those just before it. The channel's mutex guards the
 * ring, the receivers' positions and the count of receivers per identity.
 */
#include "kuv/api/events.hpp"

#include <nlohmann/json.hpp>

namespace kuv::api {
namespace {

std::string quote(const std::string& s) {
    // Text that is not valid UTF-8 gets replacement characters instead of making dump throw inside
    // publish.
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* word(WsEvent::Kind k) {
    switch (k) {
        case WsEvent::Kind::NoteUpdated:
            return "note_updated";
        case WsEvent::Kind::NoteDeleted:
            return "note_deleted";
        case WsEvent::Kind::BoardUpdated:
            return "board_updated";
        case WsEvent::Kind::BlockCreated:
            return "block_created";
        case WsEvent::Kind::BlockUpdated:
            return "block_updated";
        case WsEvent::Kind::BlockMoved:
            return "block_moved";
        case WsEvent::Kind::BlockDeleted:
            return "block_deleted";
        case WsEvent::Kind::PageResolved:
            return "page_resolved";
        case WsEvent::Kind::EmbeddingIndexed:
            return "embedding_indexed";
    }
    return "";
}

}  // namespace

// The kind decides which fields are written, so the others may be left unset. A deleted block, for
// example, gives event, note_id and block_id.
std::string WsEvent::serialize() const {
    std::string out = "{\"event\":\"";
    out += word(kind);
    out += '"';
    switch (kind) {
        case Kind::NoteUpdated:
        case Kind::NoteDeleted:
        case Kind::BoardUpdated:
            out += ",\"id\":" + quote(id);
            break;
        case Kind::BlockCreated:
        case Kind::BlockUpdated:
        case Kind::BlockMoved:
        case Kind::BlockDeleted:
            out += ",\"note_id\":" + quote(note_id) + ",\"block_id\":" + quote(block_id);
            break;
        case Kind::PageResolved:
            out += ",\"title\":" + quote(title) + ",\"note_id\":" + quote(note_id);
            break;
        case Kind::EmbeddingIndexed:
            out += ",\"block_id\":" + quote(block_id) + ",\"indexed\":" + std::to_string(indexed) +
                   ",\"total\":" + std::to_string(total);
            break;
    }
    out += '}';
    return out;
}

void EventChannel::publish(EventEnvelope envelope, std::vector<std::string> readers) {
    std::vector<std::function<void()>> wake;
    // Written once here rather than once per receiving connection.
    std::string text = envelope.event.serialize();
    {
        std::lock_guard lk(mu_);
        // With nobody listening the event is not kept and head_ does not move, as a later
        // subscriber would start after it anyway.
        if (receivers_.empty()) return;
        // Only those listening now: one that subscribes later starts after this envelope.
        std::erase_if(readers,
                      [&](const std::string& r) { return !per_identity_held_.contains(r); });
        envelope.delivery = std::make_shared<const EventDelivery>(std::move(text), envelope.actor,
                                                                  std::move(readers));
        // The envelope's own number, taken before head_ moves on.
        const std::uint64_t seq = head_;
        ring_.push_back(std::make_shared<const EventEnvelope>(std::move(envelope)));
        // The oldest envelope goes even if some receiver has not read it; that receiver learns of
        // it as a lag in try_recv.
        if (ring_.size() > kCapacity) ring_.pop_front();
        ++head_;
        const EventDelivery& delivery = *ring_.back()->delivery;
        for (auto& r : receivers_) {
            // One that may not see it and has taken everything before it steps past it unwoken:
            // an event of others neither wakes it nor counts towards its lag.
            if (r->next == seq && !delivery.visible_to(r->identity)) {
                // With next and seq both 7 it moves to 8. A receiver still at 5 is left there and
                // will be handed this envelope too, so whoever reads it has to ask visible_to.
                r->next = head_;
                continue;
            }
            if (r->waker) wake.push_back(r->waker);
        }
    }
    // Called without the lock, as a waker may go straight to try_recv, which takes it. These are
    // copies, so one may still run just after it was replaced or its receiver destroyed.
    for (auto& w : wake) w();
}

bool EventChannel::others_listen(std::string_view actor) const {
    std::lock_guard lk(mu_);
    // Counts identities, not connections: if only the actor listens, on three connections, 1 > 1
    // is false. If one other identity listens and the actor does not, 1 > 0 is true.
    return per_identity_held_.size() > (per_identity_held_.contains(actor) ? 1 : 0);
}

std::unique_ptr<EventReceiver> EventChannel::subscribe(std::string identity) {
    auto st = std::make_shared<EventReceiver::State>();
    std::lock_guard lk(mu_);
    auto held = per_identity_held_.find(identity);
    // Null tells the caller that this identity already has as many receivers as it may.
    if (held != per_identity_held_.end() && held->second >= per_identity_) return nullptr;
    if (held == per_identity_held_.end()) held = per_identity_held_.emplace(identity, 0).first;
    ++held->second;
    st->identity = std::move(identity);
    // Starts at the next event, so nothing published earlier is delivered.
    st->next = head_;
    receivers_.push_back(st);
    // The receiver shares ownership of the channel, whose mutex its destructor needs.
    return std::unique_ptr<EventReceiver>(new EventReceiver(shared_from_this(), std::move(st)));
}

std::size_t EventChannel::receiver_count() const {
    std::lock_guard lk(mu_);
    return receivers_.size();
}

EventReceiver::~EventReceiver() {
    std::lock_guard lk(channel_->mu_);
    std::erase(channel_->receivers_, state_);
    auto held = channel_->per_identity_held_.find(state_->identity);
    // Entries at 0 are removed because publish and others_listen take the presence of an identity
    // to mean that it is listening.
    if (--held->second == 0) channel_->per_identity_held_.erase(held);
}

void EventReceiver::set_waker(std::function<void()> waker) {
    std::lock_guard lk(channel_->mu_);
    state_->waker = std::move(waker);
}

// Never blocks. A lag is reported once and moves the position to the oldest envelope kept, so the
// next call carries on from there.
EventReceiver::Item EventReceiver::try_recv() {
    std::lock_guard lk(channel_->mu_);
    auto& ch = *channel_;
    // With head_ at 10 and 4 envelopes kept, the oldest is 6. A receiver at 3 has missed 3, and
    // one at 8 reads ring_[2].
    std::uint64_t oldest = ch.head_ - ch.ring_.size();
    if (state_->next < oldest) {
        std::uint64_t missed = oldest - state_->next;
        state_->next = oldest;
        return Lagged{missed};
    }
    if (state_->next >= ch.head_) return Empty{};
    auto env = ch.ring_[static_cast<std::size_t>(state_->next - oldest)];
    ++state_->next;
    return env;
}

}  // namespace kuv::api
