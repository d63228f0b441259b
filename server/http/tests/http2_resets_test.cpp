// HTTP/2 peers that reset the streams they open: the work a reset stream started is bounded per
// connection and counted until it ends, work not yet started is dropped, and a peer that keeps
// resetting before its answers begin is sent away. The blocking pool of the test server has four
// threads; its connections may run four handlers on it at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "h2_client.hpp"
#include "test_client.hpp"
#include "test_routes.hpp"

namespace kuv::http::test {
namespace {

class Http2Resets : public ::testing::Test {
  protected:
    ~Http2Resets() override { hooks.slow.release(); }
    Hooks hooks;
    RunningServer server{test_routes(hooks)};
};

// Opens `count` GETs of /slow, waits until `started` of their handlers run (a handler still
// queued when its stream is reset never runs), and resets them all.
std::vector<std::int32_t> open_and_reset(H2Client& client, int count, const Hooks& hooks,
                                         int started) {
    std::vector<std::int32_t> ids;
    for (int i = 0; i < count; ++i) ids.push_back(client.request("GET", "/slow"));
    EXPECT_TRUE(client.round_trip());
    EXPECT_TRUE(
        eventually([&] { return *hooks.slow_started >= started; }, std::chrono::seconds(10)));
    for (auto id : ids) client.reset(id);
    EXPECT_TRUE(client.round_trip());
    return ids;
}

TEST_F(Http2Resets, ResetStreamsStartOnlyTheConnectionsShareOfHandlers) {
    H2Client client(server.endpoint());
    open_and_reset(client, 32, hooks, 4);
    EXPECT_EQ(*hooks.slow_started, 4);

    // Requests after the release queue behind whatever the pool still had of the reset ones.
    hooks.slow.release();
    std::vector<std::int32_t> later;
    for (int i = 0; i < 4; ++i) later.push_back(client.request("GET", "/slow"));
    ASSERT_TRUE(client.pump_until([&] {
        for (auto id : later)
            if (!client.reply(id).closed) return false;
        return true;
    }));
    for (auto id : later) EXPECT_EQ(client.reply(id).body, "slow");
    EXPECT_EQ(*hooks.slow_started, 8) << "handlers of reset streams ran after the reset";
}

TEST_F(Http2Resets, AHandlerHoldsItsPlaceInTheStreamLimitUntilItEnds) {
    // A pool share past the stream limit, so that only the limit stops the peer.
    ServerOptions o{2, 4};
    o.pool_handlers = 64;
    RunningServer wide{test_routes(hooks), o};
    H2Client client(wide.endpoint());
    open_and_reset(client, 32, hooks, 4);
    auto refused = client.request("GET", "/hello");
    ASSERT_TRUE(client.pump_until([&] { return client.reply(refused).closed; }));
    EXPECT_EQ(client.reply(refused).reset, NGHTTP2_REFUSED_STREAM);
    EXPECT_EQ(*hooks.slow_started, 4) << "the queued handlers of reset streams must not run";

    // Once the handlers have ended, their places are free again.
    hooks.slow.release();
    ASSERT_TRUE(eventually(
        [&] {
            auto id = client.request("GET", "/hello");
            client.pump_until([&] { return client.reply(id).closed; });
            return client.reply(id).body == "hello";
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(*hooks.slow_started, 4);
    EXPECT_FALSE(client.connection_ended());
}

TEST_F(Http2Resets, APeerThatResetsBeforeItsAnswersIsSentAway) {
    // The handlers that start hold on: no answer ever begins.
    H2Client flood(server.endpoint());
    for (int i = 0; i < 300 && !flood.connection_ended(); ++i)
        flood.reset(flood.request("GET", "/slow"));
    EXPECT_TRUE(flood.pump_until([&] { return flood.connection_ended(); }));
    EXPECT_TRUE(flood.goaway());
    EXPECT_EQ(flood.goaway_code(), NGHTTP2_ENHANCE_YOUR_CALM);

    // Resets of answers under way are a client's right, however many.
    hooks.slow.release();
    H2Client client(server.endpoint());
    for (int i = 0; i < 300; ++i) {
        auto id = client.request("GET", "/slow");
        ASSERT_TRUE(client.pump_until([&] { return client.reply(id).status != 0; }));
        client.reset(id);
    }
    auto id = client.request("GET", "/hello");
    ASSERT_TRUE(client.pump_until([&] { return client.reply(id).closed; }));
    EXPECT_EQ(client.reply(id).body, "hello");
    EXPECT_FALSE(client.goaway());
}

}  // namespace
}  // namespace kuv::http::test
