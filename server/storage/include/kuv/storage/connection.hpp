#pragma once
// One SQLite connection with its settings and a cache of prepared statements, plus the statement
// and row wrappers every storage function uses. A connection is used by one thread at a time; the
// pool (pool.hpp) enforces that.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kuv/platform/bytes.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/storage_error.hpp"

namespace kuv::storage {

using platform::Bytes;
using platform::Timestamp;
using platform::Uuid;

class Connection;

// A statement's column names in select order, read once when it is prepared.
using ColumnNames = std::vector<std::string>;

// The current row of a statement; columns are found by name, never by position.
class Row {
  public:
    explicit Row(sqlite3_stmt* stmt, const ColumnNames* columns) : stmt_(stmt), columns_(columns) {}

    // Index of the first column of that name, or -1 when the row has no such column.
    int index(std::string_view name) const;
    int type(int index) const { return sqlite3_column_type(stmt_, index); }
    sqlite3_stmt* raw() const { return stmt_; }

  private:
    sqlite3_stmt* stmt_;
    const ColumnNames* columns_;
};

// Reads a row into a record with the strict rule: the first column that is missing, of another
// type, or not a valid UUID/time makes the whole read fail, naming the column. Getters return a
// default value after a failure so a record can be built in one expression and checked once.
class RowReader {
  public:
    explicit RowReader(const Row& row) : row_(row) {}

    std::string text(std::string_view col);
    std::optional<std::string> opt_text(std::string_view col);
    Uuid uuid(std::string_view col);
    std::optional<Uuid> opt_uuid(std::string_view col);
    Timestamp time(std::string_view col);
    std::optional<Timestamp> opt_time(std::string_view col);
    Bytes blob(std::string_view col);
    std::optional<Bytes> opt_blob(std::string_view col);
    std::int64_t i64(std::string_view col);
    std::optional<std::int64_t> opt_i64(std::string_view col);
    std::int32_t i32(std::string_view col);
    std::optional<std::int32_t> opt_i32(std::string_view col);
    double f64(std::string_view col);
    bool flag(std::string_view col);

    // Lenient forms: a missing or undecodable value gives the default, never a failure.
    std::optional<Bytes> lenient_opt_blob(std::string_view col);
    std::optional<std::string> lenient_opt_text(std::string_view col);
    bool lenient_flag(std::string_view col);
    std::int64_t lenient_i64(std::string_view col);

    bool ok() const { return !error_; }
    const StorageError& error() const { return *error_; }
    // The record when every strict read succeeded, else the first failure.
    template <class T>
    Result<T> finish(T&& value) {
        if (error_) return std::unexpected(*error_);
        return std::forward<T>(value);
    }

  private:
    // Column index when present and of an allowed type; NULL gives nullopt-able -2.
    int column(std::string_view col, std::initializer_list<int> types, bool nullable);
    std::optional<std::string> opt_text_impl(std::string_view col, bool nullable);
    std::optional<Uuid> opt_uuid_impl(std::string_view col, bool nullable);
    std::optional<Timestamp> opt_time_impl(std::string_view col, bool nullable);
    std::optional<Bytes> opt_blob_impl(std::string_view col, bool nullable);
    std::optional<std::int64_t> opt_i64_impl(std::string_view col, bool nullable);
    std::optional<std::int32_t> opt_i32_impl(std::string_view col, bool nullable);
    void fail(std::string_view col, std::string_view why);

    const Row& row_;
    std::optional<StorageError> error_;
};

// A prepared statement from the connection's cache, reset and cleared when this wrapper ends.
class Statement {
  public:
    Statement(Connection& conn, sqlite3_stmt* stmt, const ColumnNames* columns)
        : conn_(&conn), stmt_(stmt), columns_(columns) {}
    Statement(Statement&& o) noexcept
        : conn_(o.conn_), stmt_(std::exchange(o.stmt_, nullptr)), columns_(o.columns_) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds positional parameters 1..n with the stored encodings (UUIDs and times as text).
    template <class... A>
    Statement& bind_all(const A&... args) {
        int i = 1;
        (bind(i++, args), ...);
        return *this;
    }
    void bind(int i, std::nullopt_t);
    void bind(int i, std::string_view v);
    void bind(int i, const std::string& v) { bind(i, std::string_view(v)); }
    void bind(int i, const char* v) { bind(i, std::string_view(v)); }
    void bind(int i, const Uuid& v);
    void bind(int i, Timestamp v);
    void bind(int i, platform::ByteView v);
    void bind(int i, const Bytes& v) { bind(i, platform::ByteView(v)); }
    void bind(int i, bool v);
    void bind(int i, std::int32_t v);
    void bind(int i, std::int64_t v);
    void bind(int i, std::uint32_t v) { bind(i, static_cast<std::int64_t>(v)); }
    void bind(int i, double v);
    template <class T>
    void bind(int i, const std::optional<T>& v) {
        if (v)
            bind(i, *v);
        else
            bind(i, std::nullopt);
    }

    // Steps once: true when a row is ready, false when done.
    Result<bool> step();
    Row row() const { return Row(stmt_, columns_); }
    // Runs to completion, returning the number of rows changed.
    Result<std::int64_t> run();

  private:
    Connection* conn_;
    sqlite3_stmt* stmt_;
    const ColumnNames* columns_;
};

class Connection {
  public:
    // Opens (creating when missing) the file with the per-connection settings: busy timeout 5 s,
    // extended result codes, foreign keys on.
    static Result<std::unique_ptr<Connection>> open(const std::string& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A cached prepared statement (at most 100 kept per connection).
    Result<Statement> prepare(std::string_view sql);
    // Runs one or more statements without parameters.
    Result<void> exec(std::string_view sql);
    StorageError last_error() const;
    sqlite3* raw() const { return db_; }
    bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

    std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }
    std::chrono::steady_clock::time_point idle_since{};

  private:
    explicit Connection(sqlite3* db);
    struct Cached {
        sqlite3_stmt* stmt;
        ColumnNames columns;
        std::list<std::string>::iterator lru;
    };
    sqlite3* db_;
    std::chrono::steady_clock::time_point opened_at_;
    std::unordered_map<std::string, Cached> cache_;
    std::list<std::string> lru_;  // most recently used first
};

}  // namespace kuv::storage
