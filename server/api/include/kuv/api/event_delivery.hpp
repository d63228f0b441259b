#pragma once
// What every connection that receives one change event shares: the event's frame text, written
// once, and which identities may see it, decided once per identity. The first connection of an
// identity to ask decides (a database check); the others of that identity wait for its answer
// instead of asking the database again.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kuv::api {

class EventDelivery {
  public:
    using Waiter = std::move_only_function<void(bool)>;

    explicit EventDelivery(std::string text) : text_(std::move(text)) {}
    EventDelivery(const EventDelivery&) = delete;
    EventDelivery& operator=(const EventDelivery&) = delete;

    // The event as its JSON text frame.
    const std::string& text() const { return text_; }

    // The answer for `identity` when it is known already: no waiting, no database.
    std::optional<bool> known(std::string_view identity);

    struct Asked {
        std::optional<bool> visible;  // known: nothing else to do
        bool decide = false;          // the caller is the first of its identity: it must settle()
    };
    // When the answer for `identity` is neither known nor the caller's to find, `waiter` is kept
    // and called once with it, on the thread that settles.
    Asked ask(std::string_view identity, Waiter& waiter);
    // The answer for `identity`, after ask() said to decide; calls that identity's waiters.
    void settle(std::string_view identity, bool visible);

  private:
    struct Verdict {
        std::optional<bool> visible;
        std::vector<Waiter> waiters;
    };
    const std::string text_;
    std::mutex mutex_;
    std::unordered_map<std::string, Verdict> verdicts_;
};

}  // namespace kuv::api
