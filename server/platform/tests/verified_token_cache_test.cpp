/*
 * Exercises a bounded cache from token text to a value, where each entry carries its own expiry.
 * Time is passed into every remember and find call, so the tests choose the clock. They cover
 * expiry, exact matching, eviction by last use, and sharing between threads.
 */
#include "kuv/platform/verified_token_cache.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using kuv::platform::VerifiedTokenCache;

namespace {

// A fixed present in seconds; expiries are written as offsets from it.
constexpr std::int64_t kNow = 1'800'000'000;

}  // namespace

TEST(VerifiedTokenCache, ServesATokenOnlyBeforeItsExpiry) {
    struct Case {
        const char* name;
        std::int64_t asked_at;
        bool served;
    };
    const Case cases[] = {
        {"at once", kNow, true},
        {"a second before expiry", kNow + 99, true},
        {"at expiry", kNow + 100, false},
        {"long after expiry", kNow + 100'000, false},
    };
    // Each row gets its own cache, since a lookup at or past expiry erases the entry and would
    // spoil the rows after it.
    for (const auto& c : cases) {
        VerifiedTokenCache<int> cache;
        cache.remember("token", 7, kNow + 100, kNow);
        auto found = cache.find("token", c.asked_at);
        EXPECT_EQ(found.has_value(), c.served) << c.name;
        if (found) EXPECT_EQ(*found, 7) << c.name;
    }
    // An expired entry is dropped, not kept to be served should the clock step back.
    VerifiedTokenCache<int> cache;
    cache.remember("token", 7, kNow + 100, kNow);
    EXPECT_FALSE(cache.find("token", kNow + 100));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(cache.find("token", kNow));
}

TEST(VerifiedTokenCache, NeverKeepsATokenAlreadyExpiredAndMatchesWholeTexts) {
    VerifiedTokenCache<int> cache;
    // An expiry equal to the present already counts as expired, the same boundary that find
    // applies.
    cache.remember("late", 1, kNow, kNow);
    cache.remember("later", 1, kNow - 5, kNow);
    EXPECT_EQ(cache.size(), 0u);

    cache.remember("abc.def.ghi", 3, kNow + 60, kNow);
    for (const char* other : {"abc.def.gh", "abc.def.ghi ", "abc.def.ghj", ""})
        EXPECT_FALSE(cache.find(other, kNow)) << other;
    EXPECT_EQ(cache.find("abc.def.ghi", kNow), 3);
}

TEST(VerifiedTokenCache, StaysWithinItsCapacityDroppingTheLeastRecentlyUsed) {
    VerifiedTokenCache<int> cache(3);
    cache.remember("a", 1, kNow + 60, kNow);
    cache.remember("b", 2, kNow + 60, kNow);
    cache.remember("c", 3, kNow + 60, kNow);
    ASSERT_TRUE(cache.find("a", kNow));  // "b" is now the least recently used
    // From least to most recently used the order is b, c, a, so a fourth entry in a cache of three
    // pushes out "b".
    cache.remember("d", 4, kNow + 60, kNow);
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.find("b", kNow));
    EXPECT_EQ(cache.find("a", kNow), 1);
    EXPECT_EQ(cache.find("c", kNow), 3);
    EXPECT_EQ(cache.find("d", kNow), 4);
    // Remembering a token again replaces its entry instead of adding one.
    cache.remember("d", 5, kNow + 60, kNow);
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.find("d", kNow), 5);
}

TEST(VerifiedTokenCache, ManyThreadsShareOneCacheWithinItsBound) {
    VerifiedTokenCache<std::string> cache(64);
    std::vector<std::thread> threads;
    // The 200 distinct tokens exceed the capacity of 64, so entries keep being evicted. As 7919 %
    // 200 is 119, thread 1 starts at t119 and thread 2 at t38, and the threads meet on the same
    // tokens from different points.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 2000; ++i) {
                std::string token = "t" + std::to_string((t * 7919 + i) % 200);
                // A miss is normal here, as another thread may have pushed the token out. The
                // value is built from the token, so a hit on the wrong entry would show.
                if (auto found = cache.find(token, kNow))
                    EXPECT_EQ(*found, token + "-claims");
                else
                    cache.remember(token, token + "-claims", kNow + 60, kNow);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_LE(cache.size(), 64u);
}
