// The fixture itself: a server always speaks with its own test, even when another server took
// the port it was meant to use, and the test's reads of its database wait out a busy file.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "board_rows.hpp"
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

// A read beside the server outlasts a file held longer than SQLite's own wait (5 s), as the
// server's commits may hold it on a busy machine, and gives the true count, never a stand-in.
TEST(LiveServerFixture, AReadBesideTheServerWaitsOutAHeldFileForTheTrueCount) {
    LiveServer server;
    Caller caller = server.make_caller("reader");
    const std::string board = create_board(server, caller, "Counted");
    const std::string counted = "SELECT COUNT(*) FROM boards WHERE id = '" + board + "'";
    auto holder = server.db().acquire();
    ASSERT_TRUE(holder);
    ASSERT_TRUE((*holder)->exec("BEGIN EXCLUSIVE"));
    auto count = std::async(std::launch::async, [&] { return sql_count(server, counted); });
    std::this_thread::sleep_for(std::chrono::seconds(6));
    ASSERT_TRUE((*holder)->exec("COMMIT"));
    EXPECT_EQ(count.get(), 1);
}
