#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kuv/platform/blocking_pool.hpp"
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
        auto c = pool->acquire();
        got = c.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held.pop_back();
    waiter.join();
    EXPECT_TRUE(got);
}

// Borrows on the blocking pool under a caller's key, each held until let go: which borrow got a
// connection, in the order they got it. Declared after the blocking pool, so that a failed
// assertion lets every borrow go before the pool waits for them.
class Borrows {
  public:
    void borrow(kuv::platform::BlockingPool& threads, const Pool& pool, const std::string& key,
                const std::string& name, bool background = false) {
        auto task = [pool, name, s = state_] {
            auto c = pool.acquire();
            std::unique_lock lock(s->mutex);
            s->got.push_back(c ? name : name + " failed");
            s->cv.notify_all();
            s->cv.wait_for(lock, std::chrono::seconds(60),
                           [&] { return s->all_go || s->let_go.contains(name); });
        };
        if (background)
            threads.post_background(
                key, [task = std::move(task)]() mutable -> kuv::platform::BlockingPool::Again {
                    task();
                    return std::nullopt;
                });
        else
            threads.post(key, std::move(task));
    }
    // The first `n` borrows that got one, once they have (bounded).
    std::vector<std::string> got(std::size_t n) {
        std::unique_lock lock(state_->mutex);
        state_->cv.wait_for(lock, std::chrono::seconds(30),
                            [&] { return state_->got.size() >= n; });
        return state_->got;
    }
    void let_go(const std::string& name) {
        std::lock_guard lock(state_->mutex);
        state_->let_go.insert(name);
        state_->cv.notify_all();
    }
    ~Borrows() {
        std::lock_guard lock(state_->mutex);
        state_->all_go = true;
        state_->cv.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::string> got;
        std::set<std::string> let_go;
        bool all_go = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Waits (bounded) until `n` borrows wait for a connection of `pool`: a borrow posted to the
// blocking pool asks for one only once its thread runs it.
bool waiting_for(const Pool& pool, std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pool.waiting() < n) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A caller takes what is free, but past its share it leaves one connection free for another;
// a connection given back goes to the waiting caller that holds the fewest, not to the first
// that waits.
TEST(Pool, AFreeConnectionGoesToTheWaitingCallerThatHoldsTheFewest) {
    TempDir dir;
    PoolOptions opts;
    opts.max_connections = 4;
    opts.caller_share = 1;
    auto pool = connect_pool("sqlite://" + (dir.path() / "x.db").string(), opts);
    ASSERT_TRUE(pool);
    kuv::platform::BlockingPool threads(16);
    Borrows borrows;
    const std::vector<std::string> first = {"a1", "a2", "a3"};
    for (std::size_t i = 0; i < first.size(); ++i) {
        borrows.borrow(threads, *pool, "a", first[i]);
        (void)borrows.got(i + 1);  // nothing else waits: "a" takes what is free
    }
    EXPECT_EQ(borrows.got(3), first);
    borrows.borrow(threads, *pool, "a", "a4");  // the last one free is kept for another caller
    borrows.borrow(threads, *pool, "b", "b1");
    EXPECT_EQ(borrows.got(4).back(), "b1");

    borrows.borrow(threads, *pool, "c", "c1");  // none free: waits beside a4
    ASSERT_TRUE(waiting_for(*pool, 2));
    borrows.let_go("a1");
    EXPECT_EQ(borrows.got(5).back(), "c1");  // holding none, it goes first
    borrows.let_go("b1");                    // one free: still kept for another than "a"
    borrows.let_go("a2");                    // two free: "a" may take one
    EXPECT_EQ(borrows.got(6).back(), "a4");
}

// A caller's background work holds a connection of its count, but none of its share. Against
// another caller it counts: a free connection goes to the caller that holds none first. And the
// caller's own borrow still takes the last free one, as it would with nothing in the background.
TEST(Pool, BackgroundWorkCountsAgainstOthersButNotInItsCallersShare) {
    TempDir dir;
    PoolOptions opts;
    opts.max_connections = 3;
    opts.caller_share = 1;
    auto pool = connect_pool("sqlite://" + (dir.path() / "x.db").string(), opts);
    ASSERT_TRUE(pool);
    kuv::platform::BlockingPool threads(16);
    Borrows borrows;
    borrows.borrow(threads, *pool, "a", "removal", /*background=*/true);
    borrows.borrow(threads, *pool, "x", "x1");
    borrows.borrow(threads, *pool, "y", "y1");
    (void)borrows.got(3);
    borrows.borrow(threads, *pool, "a", "a1");  // first to wait
    ASSERT_TRUE(waiting_for(*pool, 1));
    borrows.borrow(threads, *pool, "c", "c1");
    ASSERT_TRUE(waiting_for(*pool, 2));
    borrows.let_go("x1");
    EXPECT_EQ(borrows.got(4).back(), "c1");
    borrows.let_go("y1");  // the last one free
    EXPECT_EQ(borrows.got(5).back(), "a1");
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

// Debug builds catch a second borrow while the thread's own connection is inside a transaction;
// borrowing several connections outside one stays allowed (the test above holds five).
TEST(PoolDeathTest, BorrowingInsideATransactionAbortsInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check exists in debug builds only";
#else
    TempDir dir;
    auto pool = connect_pool("sqlite://" + (dir.path() / "x.db").string());
    ASSERT_TRUE(pool);
    auto held = pool->acquire();
    ASSERT_TRUE(held);
    auto second = pool->acquire();  // no transaction yet: fine
    ASSERT_TRUE(second);
    auto tx = Transaction::begin(**held);
    ASSERT_TRUE(tx);
    EXPECT_DEATH((void)pool->run(execute, "SELECT 1"), "inside a transaction");
    ASSERT_TRUE(tx->commit());
    EXPECT_TRUE(pool->run(execute, "SELECT 1"));  // committed: borrowing is fine again
#endif
}

// Reads in place: one view for the whole scope on the thread's own read-only connection, and a
// read that would wait fails at once (and tells) instead of waiting.
TEST(ReadsHere, OneViewReadOnlyAndNeverWaiting) {
    TempDir dir;
    const std::string path = (dir.path() / "x.db").string();
    auto pool = connect_pool("sqlite://" + path);
    ASSERT_TRUE(pool->run(execute, "CREATE TABLE t (n INTEGER)"));
    auto count = [&] { return pool->run(fetch_optional, "SELECT COUNT(*) FROM t", first_i64); };
    std::thread writer;
    {
        ReadsHere here(*pool);
        ASSERT_EQ(**count(), 0);
        writer = std::thread([&] { EXPECT_TRUE(pool->run(execute, "INSERT INTO t VALUES (1)")); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(**count(), 0) << "the scope reads one view";
        EXPECT_FALSE(pool->run(execute, "INSERT INTO t VALUES (2)")) << "read-only";
        EXPECT_FALSE(here.would_wait());
    }
    writer.join();  // its commit waited for the scope to end
    EXPECT_EQ(**count(), 1);

    // Another process holding the file: the first read in place fails at once.
    auto other = Connection::open(path);
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->exec("BEGIN EXCLUSIVE"));
    {
        ReadsHere here(*pool);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(count());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_TRUE(here.would_wait());
        EXPECT_FALSE(pool->acquire()) << "a borrow may wait too";
    }
    ASSERT_TRUE((*other)->exec("COMMIT"));
    EXPECT_EQ(**count(), 1) << "outside the scope the pool reads as before";
}

// The thread's read connection opened while another connection holds the file (a thread's
// first read in place, or one past the pool's connection lifetime, which reopens it): the read
// falls back as any busy one does, and once the file is free the scope reads in place again.
TEST(ReadsHere, AReaderOpenedWhileTheFileIsHeldFallsBack) {
    struct Case {
        const char* name;
        std::chrono::milliseconds lifetime;
        bool read_before;  // the thread has read in place before the file is held
    };
    for (const Case& c : {Case{"first read of a thread", std::chrono::minutes(30), false},
                          Case{"reader past its lifetime", std::chrono::milliseconds(1), true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = (dir.path() / "x.db").string();
        PoolOptions opts;
        opts.max_lifetime = c.lifetime;
        auto pool = connect_pool("sqlite://" + path, opts);
        ASSERT_TRUE(pool);
        ASSERT_TRUE(pool->run(execute, "CREATE TABLE t (n INTEGER)"));
        auto other = Connection::open(path);
        ASSERT_TRUE(other);
        std::thread reader([&] {
            auto count = [&] {
                return pool->run(fetch_optional, "SELECT COUNT(*) FROM t", first_i64);
            };
            if (c.read_before) {
                ReadsHere here(*pool);
                EXPECT_TRUE(count());
                EXPECT_FALSE(here.would_wait());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE((*other)->exec("BEGIN EXCLUSIVE"));
            {
                ReadsHere here(*pool);
                auto r = count();
                EXPECT_FALSE(r);
                EXPECT_TRUE(here.would_wait()) << (r ? "read" : r.error().display());
            }
            ASSERT_TRUE((*other)->exec("ROLLBACK"));
            {
                ReadsHere here(*pool);
                auto r = count();
                ASSERT_TRUE(r) << r.error().display();
                EXPECT_EQ(**r, 0);
                EXPECT_FALSE(here.would_wait());
            }
        });
        reader.join();
    }
}
