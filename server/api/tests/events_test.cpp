#include "kuv/api/events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kuv::api;

namespace {

EventEnvelope env(int i) {
    return {"actor", WsEvent::note_updated(std::to_string(i))};
}

std::string next_id(EventReceiver& r) {
    auto item = r.try_recv();
    auto* e = std::get_if<std::shared_ptr<const EventEnvelope>>(&item);
    return e ? (*e)->event.id : "<none>";
}

}  // namespace

TEST(WsEventJson, EachKindStartsWithEventThenItsMembers) {
    using K = WsEvent::Kind;
    EXPECT_EQ(WsEvent::note_updated("n").serialize(), R"({"event":"note_updated","id":"n"})");
    EXPECT_EQ(WsEvent::note_deleted("n").serialize(), R"({"event":"note_deleted","id":"n"})");
    EXPECT_EQ(WsEvent::board_updated("b").serialize(), R"({"event":"board_updated","id":"b"})");
    const std::pair<K, const char*> blocks[] = {{K::BlockCreated, "block_created"},
                                                {K::BlockUpdated, "block_updated"},
                                                {K::BlockMoved, "block_moved"},
                                                {K::BlockDeleted, "block_deleted"}};
    for (auto [k, w] : blocks)
        EXPECT_EQ(WsEvent::block(k, "n", "b").serialize(),
                  std::string(R"({"event":")") + w + R"(","note_id":"n","block_id":"b"})");
    EXPECT_EQ(WsEvent::page_resolved("My \"page\"", "n").serialize(),
              R"({"event":"page_resolved","title":"My \"page\"","note_id":"n"})");
    EXPECT_EQ(WsEvent::embedding_indexed("*", 3, 7).serialize(),
              R"({"event":"embedding_indexed","block_id":"*","indexed":3,"total":7})");
}

TEST(EventChannel, DropsWithoutReceiversAndDeliversInOrderAfterSubscribing) {
    auto ch = EventChannel::create();
    ch->publish(env(0));
    auto r = ch->subscribe();
    EXPECT_TRUE(std::holds_alternative<EventReceiver::Empty>(r->try_recv()));
    for (int i = 1; i <= 128; ++i) ch->publish(env(i));
    for (int i = 1; i <= 128; ++i) ASSERT_EQ(next_id(*r), std::to_string(i));
    EXPECT_TRUE(std::holds_alternative<EventReceiver::Empty>(r->try_recv()));
}

TEST(EventChannel, ReceiverMoreThan128BehindIsToldHowManyItLost) {
    auto ch = EventChannel::create();
    auto r = ch->subscribe();
    for (int i = 1; i <= 129; ++i) ch->publish(env(i));
    auto item = r->try_recv();
    ASSERT_TRUE(std::holds_alternative<EventReceiver::Lagged>(item));
    EXPECT_EQ(std::get<EventReceiver::Lagged>(item).missed, 1u);
    EXPECT_EQ(next_id(*r), "2");
}

TEST(EventChannel, WakerRunsOnPublishAndReceiversLeaveOnDestruction) {
    auto ch = EventChannel::create();
    std::atomic<int> woken{0};
    {
        auto r = ch->subscribe();
        r->set_waker([&] { ++woken; });
        std::thread t([&] { ch->publish(env(1)); });
        t.join();
        EXPECT_EQ(woken, 1);
        EXPECT_EQ(ch->receiver_count(), 1u);
    }
    EXPECT_EQ(ch->receiver_count(), 0u);
}
