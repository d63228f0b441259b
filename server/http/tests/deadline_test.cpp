// The connection deadline closes the socket once the last point set has passed: never before it,
// whichever way the point moved since the timer was armed, not at all once it is withdrawn, and
// only once a recheck, when given, lets it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "connection.hpp"
#include "deadline.hpp"

namespace kuv::http::detail {
namespace {

using namespace std::chrono_literals;
using Clock = Deadline::clock;

struct Moves {
    const char* what;
    Clock::duration first;
    std::optional<Clock::duration> then;  // none: withdrawn
};

// When the socket was closed, counted from the first point's setting; none within `bound`.
std::optional<Clock::duration> closed_after(const Moves& m, Clock::duration bound) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.open(boost::asio::ip::tcp::v4());
    Deadline deadline(socket);
    auto start = Clock::now();
    deadline.expires_at(start + m.first);
    if (m.then) {
        deadline.expires_at(start + *m.then);
    } else {
        deadline.expires_never();
    }
    while (socket.is_open() && Clock::now() - start < bound) io.run_one_for(10ms);
    if (socket.is_open()) return std::nullopt;
    return Clock::now() - start;
}

TEST(Deadline, ClosesAtTheLastPointSet) {
    const Moves cases[] = {
        {"moved earlier", 30s, 50ms},
        {"moved later", 50ms, 600ms},
        {"kept", 100ms, 100ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto closed = closed_after(c, 10s);
        ASSERT_TRUE(closed.has_value());
        EXPECT_GE(*closed, *c.then);
    }
}

TEST(Deadline, WithdrawnPointClosesNothing) {
    EXPECT_FALSE(closed_after({"withdrawn", 50ms, std::nullopt}, 400ms).has_value());
}

TEST(Deadline, ARecheckMovesThePointOnUntilItGivesNone) {
    // The recheck gives a later point twice, then lets the expiry happen.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.open(boost::asio::ip::tcp::v4());
    Deadline deadline(socket);
    int rechecks = 0;
    deadline.recheck([&]() -> std::optional<Clock::time_point> {
        if (++rechecks > 2) return std::nullopt;
        return Clock::now() + 100ms;
    });
    auto start = Clock::now();
    deadline.expires_at(start + 50ms);
    while (socket.is_open() && Clock::now() - start < 10s) io.run_one_for(10ms);
    EXPECT_FALSE(socket.is_open());
    EXPECT_EQ(rechecks, 3);
    EXPECT_GE(Clock::now() - start, 250ms);
}

// The pace's point is the grace or the time the bytes earned at the rate, whichever is later; a
// count no connection carries (a difference gone below zero, say) saturates instead of overflowing
// the clock into the past.
TEST(PaceDeadline, EarnsTimeAtTheRateAndSaturates) {
    const auto since = Clock::now();
    struct Case {
        const char* what;
        std::size_t rate, got;
        Clock::duration at_least, at_most;
    } cases[] = {
        {"within the grace", 1000, 500, 2s, 2s},
        {"past the grace", 1000, 5500, 5500ms, 5500ms},
        {"a fraction of a second", 3, 10, 3333ms, 3334ms},
        {"no rate", 0, 10, Clock::time_point::max() - since, Clock::time_point::max() - since},
        {"the largest count", 1, SIZE_MAX, 24h * 365 * 30, 24h * 365 * 40},
        {"the largest count and rate", SIZE_MAX, SIZE_MAX, 2s, 2s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto point = pace_deadline(2s, c.rate, since, c.got);
        EXPECT_GE(point - since, c.at_least);
        EXPECT_LE(point - since, c.at_most);
    }
}

}  // namespace
}  // namespace kuv::http::detail
