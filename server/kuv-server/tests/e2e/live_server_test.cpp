// The fixture itself: a server always speaks with its own test, even when another server took
// the port it was meant to use.
#include <gtest/gtest.h>

#include "live_server.hpp"

using namespace kuv::testing;

TEST(LiveServerFixture, AServerWhosePortIsTakenMovesToAnotherAndAnswersItsOwnTest) {
    LiveServer first;
    LiveServer second({}, {}, first.port());
    EXPECT_NE(second.port(), first.port());
    Caller caller = second.make_caller("second");
    auto r =
        second.send_json("POST", "/boards", {{"name", "Mine"}, {"position", 0}}, caller.auth());
    EXPECT_EQ(r.status, 201) << r.body;
    // The first server knows nothing of the second one's callers.
    EXPECT_EQ(first.get("/boards", caller.auth()).status, 401);
}
