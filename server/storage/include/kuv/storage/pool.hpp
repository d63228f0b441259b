#pragma once
// The shared connection pool: at most 5 connections, opened on demand; a caller waits at most
// 30 s for a free one; connections idle for 10 minutes are closed and none lives past 30
// minutes; each is tested before it is handed out.
//
// Connections are counted by the caller they serve: the key of the blocking-pool task that
// borrows them (platform::BlockingPool::task_key; elsewhere, and for tasks of no one caller, the
// empty key, which no share bounds). A free connection goes to the waiting caller that holds the
// fewest, first come first served among equals, so a caller's next borrow never waits behind a
// queue of another's. A caller may take whatever is free, but one that holds its share already
// takes a connection only while another stays free for someone else. A connection borrowed by
// the caller's background work (platform::BlockingPool::task_in_background: the later steps of
// its deletions) counts in what it holds when the free one goes to the caller holding the
// fewest, never in its share, so that its own requests never wait for its background work.
// `Pool` is a cheap handle: copies share one pool, and it is safe to use from any thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kuv/platform/limits.hpp"
#include "kuv/storage/connection.hpp"

namespace kuv::storage {

struct PoolOptions {
    std::size_t max_connections = platform::kDefaultLimits.db_connections;
    std::chrono::milliseconds acquire_timeout{platform::kDefaultLimits.db_acquire_ms};
    std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
    std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
    std::size_t caller_share = platform::kDefaultLimits.caller_share;
};

class PoolImpl;
class Pool;

namespace detail {
struct ReadsHereState;
// The calling thread's reads-in-place scope for this pool, if one is open.
ReadsHereState* reads_here_for(const PoolImpl* pool);
// Its connection inside its read transaction, begun at the first call; a failure once it would
// wait.
Result<Connection*> reads_here_connection(ReadsHereState& state);
}  // namespace detail

// Reads in place: while a `ReadsHere` lives on a thread, `Pool::run` on that thread runs on a
// read connection of the thread's own (opened on first use, kept for the thread's life, capped
// at the pool's connection lifetime), all calls inside one read transaction begun at the first
// and ended with the scope: one view, and the file's lock taken once. It never waits: when a read
// would (a write of ours commits, another process holds the file, the reader cannot be opened or
// begun), that call and every later one fail, and a busy result of any statement inside the read
// counts the same; `would_wait()` then tells, so that the caller drops the answer and runs the
// work where it may wait. The connection is read-only; `acquire` fails in the scope.
// For short reads on a thread that must not block; not to be moved between threads.
class ReadsHere {
  public:
    explicit ReadsHere(const Pool& pool);
    ~ReadsHere();
    ReadsHere(const ReadsHere&) = delete;
    ReadsHere& operator=(const ReadsHere&) = delete;

    bool would_wait() const;

  private:
    std::unique_ptr<detail::ReadsHereState> state_;
};

// Whose count a borrowed connection is in: the caller's key, and whether its background work
// borrowed it.
struct Borrower {
    std::string caller;
    bool background = false;
};

// A connection borrowed from the pool; returned to it when this ends.
class PooledConnection {
  public:
    PooledConnection(std::shared_ptr<PoolImpl> pool, std::unique_ptr<Connection> conn,
                     Borrower borrower);
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&&) noexcept = default;
    ~PooledConnection();

    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

  private:
    std::shared_ptr<PoolImpl> pool_;
    std::unique_ptr<Connection> conn_;
    Borrower borrower_;
};

class Pool {
  public:
    Pool() = default;
    // In a debug build (NDEBUG not defined), borrowing a second connection while this thread
    // holds one inside a transaction aborts: the nested call would wait on the write lock its own
    // thread holds, or read around the transaction's uncommitted rows. Run it on the held
    // connection instead.
    Result<PooledConnection> acquire() const;
    explicit operator bool() const { return impl_ != nullptr; }
    // The borrows waiting for a connection now: what a test waits on before it frees one.
    std::size_t waiting() const;

    // Runs `f(conn, args...)` on a connection borrowed for the length of the call: the one way to
    // run a storage function (they all take a `Connection&`) outside a transaction.
    //
    //     auto note = state.pool.run(storage::fetch_note, id);
    //     auto both = state.pool.run([&](Connection& c) -> Result<T> { ... });
    //
    // A result whose error does not convert from a `StorageError` (the OAuth store's) gets a
    // failure to borrow through its error's `from(const StorageError&)`.
    template <class F, class... Args>
    auto run(F&& f, Args&&... args) const -> std::invoke_result_t<F, Connection&, Args...> {
        using Error = typename std::invoke_result_t<F, Connection&, Args...>::error_type;
        auto failed = [](const StorageError& e) {
            if constexpr (std::is_convertible_v<const StorageError&, Error>)
                return std::unexpected(Error(e));
            else
                return std::unexpected(Error::from(e));
        };
        if (detail::ReadsHereState* here = detail::reads_here_for(impl_.get())) {
            auto c = detail::reads_here_connection(*here);
            if (!c) return failed(c.error());
            return std::invoke(std::forward<F>(f), **c, std::forward<Args>(args)...);
        }
        auto c = acquire();
        if (!c) return failed(c.error());
        return std::invoke(std::forward<F>(f), **c, std::forward<Args>(args)...);
    }

  private:
    friend Result<Pool> connect_pool(std::string_view url, PoolOptions options);
    friend class ReadsHere;
    std::shared_ptr<PoolImpl> impl_;
};

// Opens the pool for a "sqlite://<path>" URL; the file is created when missing (its directory
// must exist). One connection is opened at once so a bad database fails here, not later.
Result<Pool> connect_pool(std::string_view url, PoolOptions options = {});

}  // namespace kuv::storage
