#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_db.hpp"

using namespace kuv::storage;
using kuv::storage::testing::TempDir;

TEST(Pool, RefusesBadUrlsAndUnopenableFiles) {
    EXPECT_FALSE(connect_pool("postgres://x"));
    auto r = connect_pool("sqlite:///nonexistent-dir-kuv/sub/kuv.db");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StorageError::Kind::Database);
}

TEST(Pool, ConnectionsEnforceForeignKeysAndBusyTimeout) {
    TempDir dir;
    auto pool = connect_pool("sqlite://" + (dir.path() / "x.db").string());
    ASSERT_TRUE(pool);
    auto c = pool->acquire();
    ASSERT_TRUE(c);
    auto fk = fetch_optional(**c, "PRAGMA foreign_keys", first_i64);
    EXPECT_EQ(**fk, 1);
    auto bt = fetch_optional(**c, "PRAGMA busy_timeout", first_i64);
    EXPECT_EQ(**bt, 5000);
}

TEST(Pool, AtMostFiveConnectionsAndWaitersTimeOut) {
    TempDir dir;
    PoolOptions opts;
    opts.acquire_timeout = std::chrono::milliseconds(200);
    auto pool = connect_pool("sqlite://" + (dir.path() / "x.db").string(), opts);
    ASSERT_TRUE(pool);
    std::vector<PooledConnection> held;
    for (int i = 0; i < 5; ++i) {
        auto c = pool->acquire();
        ASSERT_TRUE(c) << i;
        held.push_back(std::move(*c));
    }
    auto sixth = pool->acquire();
    ASSERT_FALSE(sixth);
    EXPECT_EQ(sixth.error().display(),
              "database error: pool timed out while waiting for an open connection");

    // A released connection goes to the waiter.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        PoolOptions o;
        auto c = pool->acquire();
        got = c.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held.pop_back();
    waiter.join();
    EXPECT_TRUE(got);
}

TEST(Pool, ConcurrentUsersAllSucceed) {
    TempDir dir;
    auto pool = connect_pool("sqlite://" + (dir.path() / "x.db").string());
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->run(execute, "CREATE TABLE t (n INTEGER)"));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            for (int j = 0; j < 20; ++j)
                if (!pool->run(execute, "INSERT INTO t (n) VALUES (?)", std::int64_t{i * 100 + j}))
                    ++failures;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(**pool->run(fetch_optional, "SELECT COUNT(*) FROM t", first_i64), 320);
}

TEST(Pool, AbandonedTransactionIsRolledBackOnReturn) {
    TempDir dir;
    auto pool = connect_pool("sqlite://" + (dir.path() / "x.db").string());
    ASSERT_TRUE(pool->run(execute, "CREATE TABLE t (n INTEGER)"));
    {
        auto c = pool->acquire();
        auto tx = Transaction::begin(**c);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(execute(**c, "INSERT INTO t VALUES (1)"));
    }
    EXPECT_EQ(**pool->run(fetch_optional, "SELECT COUNT(*) FROM t", first_i64), 0);
}
