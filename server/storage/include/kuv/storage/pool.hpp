#pragma once
// The shared connection pool: at most 5 connections, opened on demand; a caller waits at most
// 30 s for a free one and waiters are served first come, first served; connections idle for
// 10 minutes are closed and none lives past 30 minutes; each is tested before it is handed out.
// `Pool` is a cheap handle: copies share one pool, and it is safe to use from any thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kuv/storage/connection.hpp"

namespace kuv::storage {

struct PoolOptions {
    std::size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
    std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
};

class PoolImpl;

// A connection borrowed from the pool; returned to it when this ends.
class PooledConnection {
  public:
    PooledConnection(std::shared_ptr<PoolImpl> pool, std::unique_ptr<Connection> conn)
        : pool_(std::move(pool)), conn_(std::move(conn)) {}
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&&) noexcept = default;
    ~PooledConnection();

    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

  private:
    std::shared_ptr<PoolImpl> pool_;
    std::unique_ptr<Connection> conn_;
};

class Pool {
  public:
    Pool() = default;
    Result<PooledConnection> acquire() const;
    explicit operator bool() const { return impl_ != nullptr; }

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
        auto c = acquire();
        if (!c) {
            if constexpr (std::is_convertible_v<const StorageError&, Error>)
                return std::unexpected(Error(c.error()));
            else
                return std::unexpected(Error::from(c.error()));
        }
        return std::invoke(std::forward<F>(f), **c, std::forward<Args>(args)...);
    }

  private:
    friend Result<Pool> connect_pool(std::string_view url, PoolOptions options);
    std::shared_ptr<PoolImpl> impl_;
};

// Opens the pool for a "sqlite://<path>" URL; the file is created when missing (its directory
// must exist). One connection is opened at once so a bad database fails here, not later.
Result<Pool> connect_pool(std::string_view url, PoolOptions options = {});

}  // namespace kuv::storage
