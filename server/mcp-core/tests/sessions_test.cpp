// Session rules: bound to their identity, ended by DELETE or idleness, bounded in number and in
// requests in progress, one server stream each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kuv/http/body_stream.hpp"
#include "kuv/mcp/transport.hpp"

using namespace kuv::mcp;
using kuv::platform::Uuid;
using namespace std::chrono_literals;

TEST(McpSessions, BelongToTheirIdentity) {
    SessionStore store;
    auto t0 = SessionStore::Clock::now();
    Uuid alice = Uuid::new_v4(), bob = Uuid::new_v4();
    auto id = store.open(alice, t0);
    ASSERT_TRUE(id);
    EXPECT_TRUE(store.touch(*id, alice, t0));
    EXPECT_FALSE(store.touch(*id, bob, t0));
    EXPECT_FALSE(store.close(*id, bob));
    EXPECT_TRUE(store.touch(*id, alice, t0));
    EXPECT_TRUE(store.close(*id, alice));
    EXPECT_FALSE(store.touch(*id, alice, t0));
    EXPECT_FALSE(store.touch("unknown", alice, t0));
}

TEST(McpSessions, EndAfterTheIdleLimit) {
    SessionStore store;
    auto t0 = SessionStore::Clock::now();
    Uuid alice = Uuid::new_v4();
    auto id = *store.open(alice, t0);
    EXPECT_TRUE(store.touch(id, alice, t0 + 299s));  // use renews the limit
    EXPECT_TRUE(store.alive(id, t0 + 598s));
    EXPECT_FALSE(store.touch(id, alice, t0 + 599s));
    EXPECT_EQ(store.size(), 0u);
}

TEST(McpSessions, CountsAreBounded) {
    SessionStore store({.queue = 2, .max_sessions = 2});
    auto t0 = SessionStore::Clock::now();
    Uuid alice = Uuid::new_v4();
    auto a = *store.open(alice, t0);
    ASSERT_TRUE(store.open(alice, t0 + 1s));
    // The full store makes room by ending the least recently used session of its largest
    // holder, here alice's own first one.
    auto c = store.open(alice, t0 + 10s);
    ASSERT_TRUE(c);
    EXPECT_EQ(store.size(), 2u);
    EXPECT_FALSE(store.touch(a, alice, t0 + 10s));
    a = *c;
    // Expired sessions make room.
    EXPECT_TRUE(store.open(alice, t0 + 301s));

    auto b = store.open(alice, t0 + 301s);
    ASSERT_TRUE(b);
    EXPECT_TRUE(store.begin_request(*b));
    EXPECT_TRUE(store.begin_request(*b));
    EXPECT_FALSE(store.begin_request(*b));
    store.end_request(*b);
    EXPECT_TRUE(store.begin_request(*b));
    EXPECT_FALSE(store.touch(a, alice, t0 + 301s));
}

TEST(McpSessions, OneServerStreamWhichEndsWithTheSession) {
    SessionStore store;
    auto t0 = SessionStore::Clock::now();
    Uuid alice = Uuid::new_v4();
    auto id = *store.open(alice, t0);
    auto first = kuv::http::stream_response(kuv::http::Status::ok, "text/event-stream");
    auto second = kuv::http::stream_response(kuv::http::Status::ok, "text/event-stream");
    EXPECT_TRUE(store.attach_stream(id, first.writer));
    EXPECT_FALSE(store.attach_stream(id, second.writer));
    EXPECT_TRUE(first.writer.is_open());
    EXPECT_TRUE(store.close(id, alice));
    EXPECT_FALSE(first.writer.is_open());
}

// One token opening session after session ends its own oldest ones; the store keeps room for
// everyone else, and the server-wide bound still holds.
TEST(McpSessions, OneIdentityCannotShutOthersOut) {
    SessionStore store({.max_sessions = 8, .max_sessions_per_identity = 4});
    auto t0 = SessionStore::Clock::now();
    Uuid mallory = Uuid::new_v4(), alice = Uuid::new_v4(), bob = Uuid::new_v4();
    std::vector<std::string> flood;
    for (int i = 0; i < 100; ++i) {
        auto id = store.open(mallory, t0 + std::chrono::milliseconds(i));
        ASSERT_TRUE(id) << i;
        flood.push_back(*id);
    }
    EXPECT_EQ(store.size(), 4u);
    auto later = t0 + 1s;
    EXPECT_FALSE(store.touch(flood[95], mallory, later));
    // Use keeps a session: the least recently used one goes next.
    EXPECT_TRUE(store.touch(flood[96], mallory, later));
    ASSERT_TRUE(store.open(mallory, later));
    EXPECT_TRUE(store.touch(flood[96], mallory, later));
    EXPECT_FALSE(store.touch(flood[97], mallory, later));

    auto a = store.open(alice, later);
    ASSERT_TRUE(a);
    EXPECT_TRUE(store.touch(*a, alice, later));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.open(bob, later));
    EXPECT_EQ(store.size(), 8u);
    // A newcomer to the full store takes the place of mallory's least recently used session.
    EXPECT_TRUE(store.open(Uuid::new_v4(), later));
    EXPECT_FALSE(store.touch(flood[98], mallory, later));
    EXPECT_TRUE(store.touch(*a, alice, later));
    // An identity at its own bound still gets a new session in a full store.
    EXPECT_TRUE(store.open(mallory, later));
    EXPECT_EQ(store.size(), 8u);
}

// Identities enough to fill the store, each at its own bound, then more of them: whoever holds
// the most gives way, so a newcomer is let in, and what it holds (under its fair share) outlives
// the flood that goes on around it.
TEST(McpSessions, AFullStoreSharesOutAmongItsIdentities) {
    constexpr std::size_t kMax = 64, kPerIdentity = 4;  // 16 identities fill it
    SessionStore store({.max_sessions = kMax, .max_sessions_per_identity = kPerIdentity});
    auto t = SessionStore::Clock::now();
    auto tick = [&] { return t += 1ms; };
    std::vector<Uuid> flooders(20);
    for (auto& f : flooders) f = Uuid::new_v4();
    auto flood = [&] {
        for (const auto& f : flooders)
            for (std::size_t i = 0; i < kPerIdentity + 1; ++i) ASSERT_TRUE(store.open(f, tick()));
    };
    flood();
    EXPECT_EQ(store.size(), kMax);

    Uuid fresh = Uuid::new_v4();
    auto first = store.open(fresh, tick());
    ASSERT_TRUE(first);
    auto second = store.open(fresh, tick());
    ASSERT_TRUE(second);
    for (int round = 0; round < 3; ++round) {
        flood();
        EXPECT_TRUE(store.touch(*first, fresh, tick())) << round;
        EXPECT_TRUE(store.touch(*second, fresh, tick())) << round;
    }
    EXPECT_EQ(store.size(), kMax);
    // A flooder still gets a new session, and the newcomer keeps its own.
    auto own = store.open(flooders[0], tick());
    ASSERT_TRUE(own);
    EXPECT_TRUE(store.touch(*own, flooders[0], tick()));
    EXPECT_TRUE(store.touch(*first, fresh, tick()));
    EXPECT_EQ(store.size(), kMax);
}

TEST(McpSessions, OnlyAStoreWithoutRoomForAnyRefuses) {
    SessionStore store({.max_sessions = 0});
    EXPECT_FALSE(store.open(Uuid::new_v4(), SessionStore::Clock::now()));
}

TEST(McpSessions, KeepTheirRevisionAndCountBatchesInTheQueue) {
    SessionStore store({.queue = 4});
    auto t0 = SessionStore::Clock::now();
    Uuid alice = Uuid::new_v4();
    auto id = *store.open(alice, t0, "2025-03-26");
    EXPECT_EQ(store.revision(id), "2025-03-26");
    EXPECT_EQ(store.revision("unknown"), "");
    EXPECT_TRUE(store.begin_request(id, 3));
    EXPECT_FALSE(store.begin_request(id, 2));
    EXPECT_TRUE(store.begin_request(id));
    EXPECT_FALSE(store.begin_request(id));
    store.end_request(id, 4);
    EXPECT_FALSE(store.begin_request(id, 5));
    EXPECT_TRUE(store.begin_request(id, 4));
}
