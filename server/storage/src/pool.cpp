#include "kuv/storage/pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kuv/platform/blocking_pool.hpp"
#include "kuv/storage/write_gate.hpp"

namespace kuv::storage {
namespace {

#ifndef NDEBUG
// Which thread borrowed each connection now out of a pool: debug builds only. A connection may
// be returned on another thread than the one that borrowed it, so this is one shared table
// rather than a thread-local list.
class Borrowed {
  public:
    void add(const Connection* c) {
        std::lock_guard lk(mu_);
        by_connection_[c] = std::this_thread::get_id();
    }
    void remove(const Connection* c) {
        std::lock_guard lk(mu_);
        by_connection_.erase(c);
    }
    // The calling thread's connections are its own to inspect while it holds them.
    bool this_thread_in_transaction() {
        std::lock_guard lk(mu_);
        for (const auto& [conn, thread] : by_connection_)
            if (thread == std::this_thread::get_id() && conn->in_transaction()) return true;
        return false;
    }

  private:
    std::mutex mu_;
    std::unordered_map<const Connection*, std::thread::id> by_connection_;
};

Borrowed& borrowed() {
    static Borrowed table;
    return table;
}
#endif

}  // namespace

// Shared state of one pool. Waiters queue in arrival order; a connection given back (or the
// right to open one) goes straight to the waiter it is due to (`dispatch_locked`), so no late
// caller can overtake one that it is due to.
class PoolImpl : public std::enable_shared_from_this<PoolImpl> {
  public:
    PoolImpl(std::string path, PoolOptions o) : path_(std::move(path)), opts_(o) {}

    const std::string& path() const { return path_; }
    const PoolOptions& options() const { return opts_; }
    WriteGate& gate() const { return *gate_; }

    Result<std::unique_ptr<Connection>> acquire(const Borrower& borrower);
    void release(std::unique_ptr<Connection> conn, const Borrower& borrower);
    std::size_t waiting() {
        std::lock_guard lk(mu_);
        return waiters_.size();
    }
    void adopt_idle(std::unique_ptr<Connection> conn) {
        conn->join_gate(gate_);
        std::lock_guard lk(mu_);
        ++open_;
        conn->idle_since = std::chrono::steady_clock::now();
        idle_.push_back(std::move(conn));
    }

  private:
    struct Waiter {
        const Borrower* borrower = nullptr;
        std::condition_variable cv;
        std::unique_ptr<Connection> conn;
        bool may_open = false;
        bool granted() const { return conn || may_open; }
    };

    bool expired(const Connection& c, std::chrono::steady_clock::time_point now) const {
        return now - c.opened_at() >= opts_.max_lifetime ||
               now - c.idle_since >= opts_.idle_timeout;
    }
    struct Held {
        std::size_t all = 0;
        std::size_t background = 0;  // of them, those its background work holds
    };
    Held held_by(const std::string& caller) const {
        auto it = holding_.find(caller);
        return it == holding_.end() ? Held{} : it->second;
    }
    void count_out(const Borrower& b, bool out) {
        Held& held = holding_[b.caller];
        if (out) {
            ++held.all;
            held.background += b.background;
        } else {
            --held.all;
            held.background -= b.background;
        }
        if (held.all == 0) holding_.erase(b.caller);
    }
    // Caller holds the lock: hands what is free to the waiters it is due to, each time the one
    // that holds the fewest (first come among equals) of those that may take one.
    void dispatch_locked() {
        for (;;) {
            const std::size_t free = idle_.size() + (opts_.max_connections - open_);
            if (free == 0) return;
            auto may_take = [&](const Waiter* w) {
                const Held held = held_by(w->borrower->caller);
                return w->borrower->caller.empty() ||
                       held.all - held.background < opts_.caller_share || free > 1;
            };
            Waiter* next = nullptr;
            std::size_t fewest = 0;
            for (Waiter* w : waiters_) {
                if (!may_take(w)) continue;
                const std::size_t held =
                    w->borrower->caller.empty() ? 0 : held_by(w->borrower->caller).all;
                if (!next || held < fewest) next = w, fewest = held;
            }
            if (!next) return;
            std::erase(waiters_, next);
            if (!idle_.empty()) {
                next->conn = std::move(idle_.back());
                idle_.pop_back();
            } else {
                ++open_;
                next->may_open = true;
            }
            count_out(*next->borrower, true);
            next->cv.notify_one();
        }
    }
    Result<std::unique_ptr<Connection>> open_new(const Borrower& borrower);
    static bool healthy(Connection& c) {
        // A connection left inside a transaction, or one that cannot run a trivial statement,
        // is not handed out.
        if (c.in_transaction()) return false;
        auto st = c.prepare("SELECT 1");
        return st && st->step().value_or(false);
    }

    std::string path_;
    PoolOptions opts_;
    std::shared_ptr<WriteGate> gate_ = std::make_shared<WriteGate>();  // one per database
    std::mutex mu_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::deque<Waiter*> waiters_;
    std::size_t open_ = 0;                           // connections open or being opened
    std::unordered_map<std::string, Held> holding_;  // connections out, by caller
};

Result<std::unique_ptr<Connection>> PoolImpl::open_new(const Borrower& borrower) {
    auto c = Connection::open(path_);
    if (!c) {
        std::lock_guard lk(mu_);
        --open_;
        count_out(borrower, false);
        dispatch_locked();
        return c;
    }
    (*c)->join_gate(gate_);
    return c;
}

Result<std::unique_ptr<Connection>> PoolImpl::acquire(const Borrower& borrower) {
    auto deadline = std::chrono::steady_clock::now() + opts_.acquire_timeout;
    std::unique_lock lk(mu_);
    Waiter w;
    w.borrower = &borrower;
    waiters_.push_back(&w);
    dispatch_locked();
    if (!w.cv.wait_until(lk, deadline, [&] { return w.granted(); })) {
        std::erase(waiters_, &w);
        return std::unexpected(
            StorageError::busy("pool timed out while waiting for an open connection"));
    }
    if (w.may_open) {
        lk.unlock();
        return open_new(borrower);
    }
    auto now = std::chrono::steady_clock::now();
    lk.unlock();
    if (!expired(*w.conn, now) && healthy(*w.conn)) return std::move(w.conn);
    w.conn.reset();  // retire it and open a fresh one in its place
    return open_new(borrower);
}

void PoolImpl::release(std::unique_ptr<Connection> conn, const Borrower& borrower) {
    if (conn->in_transaction()) (void)conn->exec("ROLLBACK");
    conn->end_write_turn();
    conn->idle_since = std::chrono::steady_clock::now();
    std::lock_guard lk(mu_);
    count_out(borrower, false);
    idle_.push_back(std::move(conn));
    dispatch_locked();
}

namespace detail {

// One reads-in-place scope. The connection is the thread's own (below); `began` once its read
// transaction and the gate's read side are held; `busy_mark` is the connection's count of busy
// results then, so that one met later in the read is seen too.
struct ReadsHereState {
    std::shared_ptr<PoolImpl> pool;
    ReadsHereState* outer = nullptr;
    Connection* conn = nullptr;
    std::uint64_t busy_mark = 0;
    bool began = false;
    bool would_wait = false;
};

}  // namespace detail

namespace {

thread_local detail::ReadsHereState* reads_here = nullptr;

// The thread's own read connections, one per pool it has read in place from; one of a pool that
// is gone is closed when next looked at. `sized` once its page cache is set, which needs the
// schema and so the file's lock: it is done inside the first read transaction that holds it.
struct ThreadReader {
    std::weak_ptr<PoolImpl> pool;
    std::unique_ptr<Connection> conn;
    bool sized = false;
};
thread_local std::vector<ThreadReader> thread_readers;

StorageError would_wait_error() {
    return StorageError::busy("a read in place would wait");
}

Result<std::unique_ptr<Connection>> open_reader(const PoolImpl& pool) {
    auto c = Connection::open(pool.path());
    if (!c) return c;
    // Read-only, so that no write can start here; a locked file answers at once (the caller
    // then reads elsewhere). Neither setting reads the file, so opening never meets its lock.
    for (const char* pragma : {"PRAGMA query_only = 1", "PRAGMA busy_timeout = 0"})
        if (auto r = (*c)->exec(pragma); !r) return std::unexpected(r.error());
    return c;
}

Result<ThreadReader*> thread_reader(const std::shared_ptr<PoolImpl>& pool) {
    std::erase_if(thread_readers, [](const ThreadReader& r) { return r.pool.expired(); });
    auto it = std::find_if(thread_readers.begin(), thread_readers.end(),
                           [&](const ThreadReader& r) { return r.pool.lock() == pool; });
    const auto now = std::chrono::steady_clock::now();
    // Retired at the pool's connection lifetime, unless an outer scope still reads on it.
    if (it != thread_readers.end() && !it->conn->in_transaction() &&
        now - it->conn->opened_at() >= pool->options().max_lifetime) {
        thread_readers.erase(it);
        it = thread_readers.end();
    }
    if (it == thread_readers.end()) {
        auto c = open_reader(*pool);
        if (!c) return std::unexpected(c.error());
        thread_readers.push_back({pool, std::move(*c)});
        it = std::prev(thread_readers.end());
    }
    return &*it;
}

}  // namespace

namespace detail {

ReadsHereState* reads_here_for(const PoolImpl* pool) {
    for (ReadsHereState* s = reads_here; s; s = s->outer)
        if (s->pool.get() == pool) return s;
    return nullptr;
}

Result<Connection*> reads_here_connection(ReadsHereState& s) {
    if (s.would_wait) return std::unexpected(would_wait_error());
    if (s.began) return s.conn;
    // Any failure from here to the held lock is a read that cannot go on in place: the pool's
    // path, which may wait, answers instead (a busy file here is the common case; a reader that
    // cannot be opened at all fails there as well, with its own error).
    auto fall_back = [&s] {
        s.would_wait = true;
        return std::unexpected(would_wait_error());
    };
    auto reader = thread_reader(s.pool);
    if (!reader) return fall_back();
    Connection& conn = *(*reader)->conn;
    if (!s.pool->gate().try_enter_read()) return fall_back();
    // The first read of the transaction takes the file's shared lock; once held, later reads
    // in it never wait.
    auto begun = conn.exec("BEGIN");
    if (begun) begun = conn.exec("SELECT 1 FROM sqlite_schema LIMIT 1");
    if (!begun) {
        if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
        s.pool->gate().leave_read();
        return fall_back();
    }
    // A small page cache, as it serves point reads.
    if (!(*reader)->sized) (*reader)->sized = conn.exec("PRAGMA cache_size = -512").has_value();
    s.conn = &conn;
    s.busy_mark = conn.busy_results();
    s.began = true;
    return s.conn;
}

}  // namespace detail

ReadsHere::ReadsHere(const Pool& pool) : state_(std::make_unique<detail::ReadsHereState>()) {
    state_->pool = pool.impl_;
    state_->outer = reads_here;
    reads_here = state_.get();
}

ReadsHere::~ReadsHere() {
    reads_here = state_->outer;
    if (!state_->began) return;
    if (state_->conn->in_transaction()) (void)state_->conn->exec("COMMIT");
    state_->pool->gate().leave_read();
}

bool ReadsHere::would_wait() const {
    // A busy result anywhere in the read counts, also one that the code above turned into some
    // other answer than a failure.
    return state_->would_wait ||
           (state_->began && state_->conn->busy_results() != state_->busy_mark);
}

PooledConnection::PooledConnection(std::shared_ptr<PoolImpl> pool, std::unique_ptr<Connection> conn,
                                   Borrower borrower)
    : pool_(std::move(pool)), conn_(std::move(conn)), borrower_(std::move(borrower)) {
#ifndef NDEBUG
    borrowed().add(conn_.get());
#endif
}

PooledConnection::~PooledConnection() {
    if (!pool_ || !conn_) return;
#ifndef NDEBUG
    borrowed().remove(conn_.get());
#endif
    pool_->release(std::move(conn_), borrower_);
}

std::size_t Pool::waiting() const {
    return impl_->waiting();
}

Result<PooledConnection> Pool::acquire() const {
    // A borrow may wait; in a reads-in-place scope that is a read that would wait.
    if (detail::ReadsHereState* here = detail::reads_here_for(impl_.get())) {
        here->would_wait = true;
        return std::unexpected(would_wait_error());
    }
#ifndef NDEBUG
    if (borrowed().this_thread_in_transaction()) {
        std::fputs(
            "kuv: a pooled connection was requested while this thread holds one inside a "
            "transaction; run the statement on the held connection\n",
            stderr);
        std::abort();
    }
#endif
    Borrower borrower{std::string(platform::BlockingPool::task_key()),
                      platform::BlockingPool::task_in_background()};
    auto c = impl_->acquire(borrower);
    if (!c) return std::unexpected(c.error());
    return PooledConnection(impl_, std::move(*c), std::move(borrower));
}

Result<Pool> connect_pool(std::string_view url, PoolOptions options) {
    constexpr std::string_view scheme = "sqlite://";
    if (!url.starts_with(scheme))
        return std::unexpected(
            StorageError::database("the database URL must start with \"sqlite://\""));
    std::string path(url.substr(scheme.size()));
    if (path.empty())
        return std::unexpected(StorageError::database("the database URL names no file"));
    auto first = Connection::open(path);
    if (!first) return std::unexpected(first.error());
    Pool pool;
    pool.impl_ = std::make_shared<PoolImpl>(std::move(path), options);
    pool.impl_->adopt_idle(std::move(*first));
    return pool;
}

}  // namespace kuv::storage
