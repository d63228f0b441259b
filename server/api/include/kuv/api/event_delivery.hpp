#pragma once
// What every connection that receives one change event shares: the event's frame text, written
// once, and who may see it, decided once for all of them when it was published (the actor, and
// the identities of ops::event_readers that had a receiver then). Immutable, so any number of
// connections read it at once without a lock.
#include <string>
#include <string_view>
#include <vector>

namespace kuv::api {

class EventDelivery {
  public:
    // `readers` in byte order.
    EventDelivery(std::string text, std::string actor, std::vector<std::string> readers)
        : text_(std::move(text)), actor_(std::move(actor)), readers_(std::move(readers)) {}
    EventDelivery(const EventDelivery&) = delete;
    EventDelivery& operator=(const EventDelivery&) = delete;

    // The event as its JSON text frame.
    const std::string& text() const { return text_; }
    // Whether a connection of `identity` passes the event on: no waiting, no database.
    bool visible_to(std::string_view identity) const;

  private:
    const std::string text_;
    const std::string actor_;
    const std::vector<std::string> readers_;
};

}  // namespace kuv::api
