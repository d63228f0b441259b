#include "kuv/storage/write_gate.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "test_db.hpp"

using namespace kuv::storage;
using kuv::storage::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// Waits, a bounded number of times, until `ready` holds.
template <class F>
bool eventually(F ready) {
    for (int i = 0; i < 20000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(WriteGate, WritersAreServedInArrivalOrder) {
    WriteGate gate;
    ASSERT_TRUE(gate.enter_write());
    std::mutex mu;
    std::vector<int> served;
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([&, i] {
            ASSERT_TRUE(gate.enter_write());
            {
                std::lock_guard lk(mu);
                served.push_back(i);
            }
            gate.leave_write();
        });
        // The next one arrives only once this one is in line.
        ASSERT_TRUE(eventually([&] { return gate.writers_waiting() == std::size_t(i) + 1; }));
    }
    gate.leave_write();
    for (auto& t : writers) t.join();
    EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(gate.writers_waiting(), 0u);
}

// A writer that hands its turn on and asks again at once queues behind the one it woke, even
// before that one has run (debug builds abort on a thread asking for a turn it still holds).
TEST(WriteGate, AWriterAskingAgainRightAfterLeavingQueues) {
    WriteGate gate;
    ASSERT_TRUE(gate.enter_write());
    std::atomic<bool> other_wrote{false};
    std::thread other([&] {
        ASSERT_TRUE(gate.enter_write());
        other_wrote = true;
        gate.leave_write();
    });
    ASSERT_TRUE(eventually([&] { return gate.writers_waiting() == 1; }));
    gate.leave_write();
    ASSERT_TRUE(gate.enter_write());
    EXPECT_TRUE(other_wrote);
    gate.leave_write();
    other.join();
}

TEST(WriteGate, AnOpenWriteKeepsOutWritersOnlyAndWaitsAreBounded) {
    WriteGate gate(50ms);
    ASSERT_TRUE(gate.enter_write());
    bool second = true;
    std::thread([&] { second = gate.enter_write(); }).join();
    EXPECT_FALSE(second);
    EXPECT_EQ(gate.writers_waiting(), 0u);  // a writer that gave up leaves the line
    // Reads pass beside the open write, and the turn still passes on once it ends.
    ASSERT_TRUE(gate.enter_read());
    gate.leave_read();
    gate.leave_write();
    ASSERT_TRUE(gate.enter_write());
    gate.leave_write();
}

// What meets another's commit or turn is counted, and nothing else: a read beside an open write,
// a writer with the turn free and a read after a commit pass uncounted.
TEST(WriteGate, WaitsCountWhatMetAnothersCommitOrTurn) {
    WriteGate gate(50ms);
    ASSERT_TRUE(gate.enter_write());
    ASSERT_TRUE(gate.enter_read());  // beside the open write
    gate.leave_read();
    EXPECT_EQ(gate.waits(), 0u);
    std::thread([&] { EXPECT_FALSE(gate.enter_write()); }).join();  // queued behind the turn
    EXPECT_EQ(gate.waits(), 1u);
    gate.begin_commit();
    EXPECT_FALSE(gate.try_enter_read());
    std::thread([&] { EXPECT_FALSE(gate.enter_read()); }).join();  // waited for the commit
    EXPECT_EQ(gate.waits(), 3u);
    gate.end_commit();
    gate.leave_write();
    ASSERT_TRUE(gate.enter_read());
    gate.leave_read();
    EXPECT_EQ(gate.waits(), 3u);
}

TEST(WriteGate, NoReadRunsWhileAWriteCommits) {
    WriteGate gate;
    std::atomic<int> reading{0};
    std::atomic<bool> committing{false};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 4; ++r)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ASSERT_TRUE(gate.enter_read());
                ++reading;
                if (committing) ++overlaps;
                --reading;
                gate.leave_read();
            }
        });
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                ASSERT_TRUE(gate.enter_write());
                gate.begin_commit();
                committing = true;
                if (reading != 0) ++overlaps;
                committing = false;
                gate.end_commit();
                gate.leave_write();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps, 0);
}

// Commits back to back, each beginning as soon as the last ends: a read that found one of them
// goes in when it ends, instead of finding the next and waiting again until its limit. The
// reader shares the committer's core at idle priority, so it runs only once the committer waits:
// always after the next commit has begun.
TEST(WriteGate, AReadWaitsForOnlyTheCommitItFound) {
    cpu_set_t was;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof was, &was), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &was)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    struct Restore {
        cpu_set_t cpus;
        ~Restore() { pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus); }
    } restore{was};

    WriteGate gate(300ms);
    ASSERT_TRUE(gate.enter_write());
    gate.begin_commit();
    std::atomic<bool> read_in{false};
    std::atomic<bool> read_done{false};
    std::thread reader([&] {
        sched_param idle{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
        read_in = gate.enter_read();
        if (read_in) gate.leave_read();
        read_done = true;
    });
    ASSERT_TRUE(eventually([&] { return gate.reads_waiting() == 1; }));
    auto until = std::chrono::steady_clock::now() + 600ms;
    while (!read_done && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
        gate.end_commit();
        gate.begin_commit();
    }
    gate.end_commit();
    gate.leave_write();
    reader.join();
    EXPECT_TRUE(read_in);
    EXPECT_EQ(gate.reads_waiting(), 0u);
}

// Through the pool: read-modify-write transactions from more threads than connections all
// succeed and lose no update, and a reader is never held up by a write that is not committing.
TEST(WriteGate, PoolWritersAllSucceedAndReadersPassAnOpenWrite) {
    TempDir dir;
    auto pool = connect_pool("sqlite://" + (dir.path() / "x.db").string());
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->run(execute, "CREATE TABLE t (n INTEGER)"));
    ASSERT_TRUE(pool->run(execute, "INSERT INTO t (n) VALUES (0)"));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 10; ++j) {
                auto ok = pool->run([](Connection& c) -> Result<void> {
                    auto tx = Transaction::begin(c, /*immediate=*/true);
                    if (!tx) return std::unexpected(tx.error());
                    auto n = fetch_optional(c, "SELECT n FROM t", first_i64);
                    if (!n) return std::unexpected(n.error());
                    if (auto r = execute(c, "UPDATE t SET n = ?", **n + 1); !r)
                        return std::unexpected(r.error());
                    return tx->commit();
                });
                if (!ok) ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(**pool->run(fetch_optional, "SELECT n FROM t", first_i64), 160);

    auto writer = pool->acquire();
    ASSERT_TRUE(writer);
    auto tx = Transaction::begin(**writer, /*immediate=*/true);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(execute(**writer, "UPDATE t SET n = -1"));
    // Read on another thread: this one may not borrow a second connection inside its transaction.
    Result<std::optional<std::int64_t>> seen = std::nullopt;
    std::thread reader([&] { seen = pool->run(fetch_optional, "SELECT n FROM t", first_i64); });
    reader.join();
    ASSERT_TRUE(seen) << seen.error().display();
    ASSERT_TRUE(*seen);
    EXPECT_EQ(**seen, 160);  // the uncommitted change is not visible, and the read did not wait
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(**pool->run(fetch_optional, "SELECT n FROM t", first_i64), -1);
}

}  // namespace

// A read transaction is one view: a write that commits beside it waits for it to end, and its
// statements meanwhile read what was there when it began.
TEST(WriteGate, AReadTransactionSeesOneViewAndTheWriteCommitsAfterIt) {
    TempDir dir;
    auto pool = connect_pool("sqlite://" + (dir.path() / "x.db").string());
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->run(execute, "CREATE TABLE t (n INTEGER)"));
    ASSERT_TRUE(pool->run(execute, "INSERT INTO t (n) VALUES (1)"));
    std::atomic<bool> ended{false};
    std::atomic<bool> committed_while_open{false};
    std::thread writer;
    {
        auto reader = pool->acquire();
        ASSERT_TRUE(reader);
        auto tx = ReadTransaction::begin(**reader);
        ASSERT_TRUE(tx) << tx.error().display();
        EXPECT_EQ(**fetch_optional(**reader, "SELECT COUNT(*) FROM t", first_i64), 1);
        writer = std::thread([&] {
            EXPECT_TRUE(pool->run(execute, "INSERT INTO t (n) VALUES (2)"));
            if (!ended) committed_while_open = true;
        });
        std::this_thread::sleep_for(
            std::chrono::milliseconds(100));  // the writer reaches its commit
        EXPECT_EQ(**fetch_optional(**reader, "SELECT COUNT(*) FROM t", first_i64), 1);
        ended = true;
    }
    writer.join();
    EXPECT_FALSE(committed_while_open);
    EXPECT_EQ(**pool->run(fetch_optional, "SELECT COUNT(*) FROM t", first_i64), 2);
}

// A statement's first prepare on a connection reads the schema, which takes the file's lock
// before any step of it: that read passes the gate as well. Here our commits come back to back,
// each holding the file for a while (as on a slow disk) and the next beginning as soon as one
// ends; SQLite's busy wait, which retries without a queue, would find the file held on every try
// until its timeout, while at the gate the read waits for the commit it found and goes in before
// the next.
TEST(WriteGate, AStatementsFirstPrepareWaitsForOurCommitsAtTheGate) {
    TempDir dir;
    auto pool = connect_pool("sqlite://" + (dir.path() / "x.db").string());
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->run(execute, "CREATE TABLE t (n INTEGER)"));
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    // It holds the pool's one connection, so that the read below opens one of its own, which has
    // not read the schema yet.
    std::thread committer([&] {
        auto c = pool->acquire();
        ASSERT_TRUE(c);
        WriteGate& gate = *(*c)->gate();
        while (!stop) {
            ASSERT_TRUE(gate.enter_write());
            gate.begin_commit();
            auto held = (*c)->exec("BEGIN EXCLUSIVE");
            if (held) std::this_thread::sleep_for(100ms);
            if (held) held = (*c)->exec("COMMIT");
            gate.end_commit();
            gate.leave_write();
            ASSERT_TRUE(held) << held.error().display();
            ++commits;
        }
    });
    ASSERT_TRUE(eventually([&] { return commits > 0; }));
    auto n = pool->run(fetch_optional, "SELECT COUNT(*) FROM t", first_i64);
    stop = true;
    committer.join();
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(**n, 0);
}
