// What a streamed body's connection takes: what it can send now, the rest waiting with its
// producer, in order.
#include <gtest/gtest.h>

#include <string>

#include "stream_state.hpp"

using kuv::http::detail::StreamState;

// The numbers carry through the whole test: 150 bytes are written, the first take of 30 leaves
// 120, and the second take has to cross from the a's into the b's.
TEST(StreamState, AConsumerTakesWhatItHasRoomForAndTheRestWaitsInOrder) {
    StreamState s;
    int taken = 0;
    ASSERT_TRUE(s.write(std::string(100, 'a')));
    ASSERT_TRUE(s.write(std::string(50, 'b')));
    s.when_taken([&] { ++taken; });

    auto first = s.take(30);
    EXPECT_EQ(first.data, std::string(30, 'a'));
    EXPECT_FALSE(first.finished);
    EXPECT_EQ(taken, 1) << "a take of some of it is progress";
    // The 30 bytes just taken leave the waiting count and show up in the held count instead; a
    // later take that finds nothing brings held back to 0.
    EXPECT_EQ(s.waiting(), 120u);
    EXPECT_EQ(s.held(), 30u);

    // Written after a partial take: behind what waits.
    ASSERT_TRUE(s.write(std::string(10, 'c')));
    // 70 a's and 30 b's fill the 100 asked for, so 20 b's stay ahead of the c's.
    auto second = s.take(100);
    EXPECT_EQ(second.data, std::string(70, 'a') + std::string(30, 'b'));
    s.close();
    auto last = s.take();
    EXPECT_EQ(last.data, std::string(20, 'b') + std::string(10, 'c'));
    EXPECT_TRUE(last.finished) << "closed, and nothing left after it";
    EXPECT_EQ(s.waiting(), 0u);

    auto after = s.take();
    EXPECT_TRUE(after.data.empty());
    EXPECT_EQ(s.held(), 0u);
}

TEST(StreamState, ABodyClosedIsFinishedOnlyOnceItsLastBytesAreTaken) {
    StreamState s;
    ASSERT_TRUE(s.write(std::string(10, 'x')));
    s.close();
    // Close has already been called, but 6 bytes still wait, so this take must not report the end.
    auto part = s.take(4);
    EXPECT_EQ(part.data, "xxxx");
    EXPECT_FALSE(part.finished);
    auto rest = s.take(100);
    EXPECT_EQ(rest.data, "xxxxxx");
    EXPECT_TRUE(rest.finished);
}
