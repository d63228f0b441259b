#pragma once
// One SQLite connection with its settings and a cache of prepared statements. A connection is used
// by one thread at a time; the pool (pool.hpp) enforces that.
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kuv/storage/statement.hpp"

struct sqlite3;

namespace kuv::storage {

class WriteGate;

class Connection {
  public:
    // Opens (creating when missing) the file with the per-connection settings: busy timeout 5 s,
    // extended result codes, foreign keys on.
    static Result<std::unique_ptr<Connection>> open(const std::string& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A cached prepared statement (at most 100 kept per connection). Preparing one anew may read
    // the schema, so outside a transaction it passes the gate as a read (write_gate.hpp).
    Result<Statement> prepare(std::string_view sql);
    // Runs one or more statements without parameters.
    Result<void> exec(std::string_view sql);
    // A failed SQLite call's result code as a StorageError (Busy for a locked file), counted in
    // `busy_results` when it is a busy one.
    StorageError failure(int code);
    // How many calls on this connection have failed busy: a read in place (pool.hpp) drops its
    // answer when one did, wherever in the read it was.
    std::uint64_t busy_results() const { return busy_results_; }
    sqlite3* raw() const { return db_; }
    bool in_transaction() const;
    // Pages of the database file that the open write transaction has changed so far, as its
    // rollback journal counts them (it holds each such page once, before the first change); 0
    // before the first change. Its commit writes and syncs these. When the journal cannot be
    // read this answers the most an int64 holds, so that work bounded by it goes a statement at
    // a time.
    std::int64_t pages_changed();

    std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }
    std::chrono::steady_clock::time_point idle_since{};

    // The writer gate of the pool this connection belongs to (write_gate.hpp); none for a lone
    // connection, whose turns then always pass.
    void join_gate(std::shared_ptr<WriteGate> gate) { gate_ = std::move(gate); }
    WriteGate* gate() const { return gate_.get(); }
    // Takes this connection's write turn unless it holds it already; fails as a locked database
    // when the wait limit passes.
    Result<void> take_write_turn();
    // Gives the turn back, if this connection holds it.
    void end_write_turn();

  private:
    explicit Connection(sqlite3* db);
    struct Cached {
        sqlite3_stmt* stmt;
        ColumnNames columns;
        bool unique;  // no two columns have one name
        std::list<std::string>::iterator lru;
    };
    sqlite3* db_;
    std::chrono::steady_clock::time_point opened_at_;
    std::unordered_map<std::string, Cached> cache_;
    std::list<std::string> lru_;  // most recently used first
    std::shared_ptr<WriteGate> gate_;
    bool write_turn_ = false;
    std::uint64_t busy_results_ = 0;
    std::int64_t page_size_ = 0;  // read at the first pages_changed()
};

}  // namespace kuv::storage
