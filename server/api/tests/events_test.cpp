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
    ch->publish(env(0), {"reader"});
    auto r = ch->subscribe("reader");
    EXPECT_TRUE(std::holds_alternative<EventReceiver::Empty>(r->try_recv()));
    for (int i = 1; i <= 128; ++i) ch->publish(env(i), {"reader"});
    for (int i = 1; i <= 128; ++i) ASSERT_EQ(next_id(*r), std::to_string(i));
    EXPECT_TRUE(std::holds_alternative<EventReceiver::Empty>(r->try_recv()));
}

TEST(EventChannel, ReceiverMoreThan128BehindIsToldHowManyItLost) {
    auto ch = EventChannel::create();
    auto r = ch->subscribe("reader");
    for (int i = 1; i <= 129; ++i) ch->publish(env(i), {"reader"});
    auto item = r->try_recv();
    ASSERT_TRUE(std::holds_alternative<EventReceiver::Lagged>(item));
    EXPECT_EQ(std::get<EventReceiver::Lagged>(item).missed, 1u);
    EXPECT_EQ(next_id(*r), "2");
}

TEST(EventChannel, WakerRunsOnPublishAndReceiversLeaveOnDestruction) {
    auto ch = EventChannel::create();
    std::atomic<int> woken{0};
    {
        auto r = ch->subscribe("reader");
        r->set_waker([&] { ++woken; });
        std::thread t([&] { ch->publish(env(1), {"reader"}); });
        t.join();
        EXPECT_EQ(woken, 1);
        EXPECT_EQ(ch->receiver_count(), 1u);
    }
    EXPECT_EQ(ch->receiver_count(), 0u);
}

// Who an envelope reaches is decided when it is published: its actor, and those of the readers it
// was published with that were listening then.
TEST(EventChannel, AnEnvelopeReachesItsActorAndItsListeningReaders) {
    auto ch = EventChannel::create();
    auto mine = ch->subscribe("actor");
    auto a = ch->subscribe("a");
    auto x = ch->subscribe("x");
    EXPECT_TRUE(ch->others_listen("actor"));
    ch->publish(env(1), {"a", "b"});
    auto item = a->try_recv();
    auto* got = std::get_if<std::shared_ptr<const EventEnvelope>>(&item);
    ASSERT_NE(got, nullptr);
    const EventDelivery& d = *(*got)->delivery;
    EXPECT_EQ(d.text(), R"({"event":"note_updated","id":"1"})");
    EXPECT_TRUE(d.visible_to("actor"));
    EXPECT_TRUE(d.visible_to("a"));
    EXPECT_FALSE(d.visible_to("x"));
    // "b" had no receiver: a connection of it opened later starts after this envelope anyway.
    EXPECT_FALSE(d.visible_to("b"));
    EXPECT_EQ(next_id(*mine), "1");
    EXPECT_TRUE(std::holds_alternative<EventReceiver::Empty>(x->try_recv()));
}

// One identity's readers must cost nothing for the events of others: a fan-out to many readers
// beside them would wake every socket of the server for each event. And a reader that sees none
// of many events has lost nothing.
TEST(EventChannel, EventsOthersMayNotSeeNeitherWakeAReaderNorMakeItLag) {
    auto ch = EventChannel::create();
    std::atomic<int> woken_x{0}, woken_z{0};
    auto z = ch->subscribe("z");
    auto x = ch->subscribe("x");
    auto a = ch->subscribe("a");
    x->set_waker([&] { ++woken_x; });
    z->set_waker([&] { ++woken_z; });
    for (int i = 1; i <= 300; ++i) ch->publish(env(i), {"a", "z"});
    EXPECT_EQ(woken_x, 0);
    EXPECT_EQ(woken_z, 300);
    EXPECT_TRUE(std::holds_alternative<EventReceiver::Empty>(x->try_recv()));
    ch->publish(env(301), {"x"});
    EXPECT_EQ(woken_x, 1);
    EXPECT_EQ(next_id(*x), "301");
    // One that sees them and did not read them has lagged, as before.
    auto item = z->try_recv();
    ASSERT_TRUE(std::holds_alternative<EventReceiver::Lagged>(item));
    // A receiver still behind is woken by any event, so it goes on reading what it may see.
    auto late = ch->subscribe("x");
    std::atomic<int> woken_late{0};
    late->set_waker([&] { ++woken_late; });
    ch->publish(env(302), {"x"});
    ch->publish(env(303), {"a"});
    EXPECT_EQ(woken_late, 2);
    EXPECT_EQ(next_id(*late), "302");
    auto rest = late->try_recv();
    auto* passed = std::get_if<std::shared_ptr<const EventEnvelope>>(&rest);
    ASSERT_NE(passed, nullptr);
    EXPECT_FALSE((*passed)->delivery->visible_to("x"));
}

TEST(EventChannel, BoundsTheReceiversOfEachIdentity) {
    auto ch = EventChannel::create(2);
    auto a1 = ch->subscribe("a");
    auto a2 = ch->subscribe("a");
    ASSERT_TRUE(a1 && a2);
    EXPECT_EQ(ch->subscribe("a"), nullptr);
    auto b = ch->subscribe("b");  // another identity is not held back
    EXPECT_NE(b, nullptr);
    a1.reset();
    EXPECT_NE(ch->subscribe("a"), nullptr);  // a dropped receiver gives its place back
    // Only "a" and "b" listen.
    b.reset();
    EXPECT_FALSE(ch->others_listen("a"));
    EXPECT_TRUE(ch->others_listen("b"));
}
