#include "kuv/api/live_streams.hpp"

#include <gtest/gtest.h>

using kuv::api::LiveStreams;
using kuv::platform::Uuid;

// What a deletion ends: the streams of the device, or of every device of the identity, and no
// other; each once, its end handler run however late it was set.
TEST(LiveStreams, EndsTheStreamsOfTheDeletedDeviceOrIdentityOnly) {
    auto streams = LiveStreams::create();
    Uuid alice = Uuid::new_v4(), bob = Uuid::new_v4();
    Uuid phone = Uuid::new_v4(), laptop = Uuid::new_v4(), bobs = Uuid::new_v4();
    auto phone_a = streams->open(alice, phone);
    auto phone_b = streams->open(alice, phone);
    auto on_laptop = streams->open(alice, laptop);
    auto on_bobs = streams->open(bob, bobs);
    int ended = 0;
    phone_a->on_end([&] { ++ended; });

    streams->end_device(phone, "device deleted");
    EXPECT_TRUE(phone_a->ended());
    EXPECT_TRUE(phone_b->ended());
    EXPECT_EQ(phone_a->reason(), "device deleted");
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(on_laptop->ended());
    EXPECT_EQ(on_laptop->reason(), "");

    // A handler set after the end runs at once; a second end changes nothing.
    phone_b->on_end([&] { ++ended; });
    EXPECT_EQ(ended, 2);
    streams->end_identity(alice, "identity deleted");
    EXPECT_EQ(ended, 2);
    EXPECT_EQ(phone_a->reason(), "device deleted");
    EXPECT_TRUE(on_laptop->ended());
    EXPECT_EQ(on_laptop->reason(), "identity deleted");
    EXPECT_FALSE(on_bobs->ended());

    // A dropped stream is no longer held.
    EXPECT_EQ(streams->size(), 4u);
    phone_a.reset();
    on_laptop.reset();
    EXPECT_EQ(streams->size(), 2u);
}
