#include "kuv/storage/connection.hpp"

#include <fmt/format.h>

#include <limits>

namespace kuv::storage {
namespace {

constexpr std::size_t kStatementCacheSize = 100;

// The driver's description: the extended result code and SQLite's message.
StorageError db_error(sqlite3* db, int code) {
    return StorageError::database(fmt::format("(code: {}) {}", code, sqlite3_errmsg(db)));
}

const char* type_name(int t) {
    switch (t) {
        case SQLITE_INTEGER:
            return "INTEGER";
        case SQLITE_FLOAT:
            return "REAL";
        case SQLITE_TEXT:
            return "TEXT";
        case SQLITE_BLOB:
            return "BLOB";
        default:
            return "NULL";
    }
}

}  // namespace

// ---- Row ----

int Row::index(std::string_view name) const {
    // A select list is short: a scan compares lengths first and allocates nothing.
    const ColumnNames& names = *columns_;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

// ---- RowReader ----

void RowReader::fail(std::string_view col, std::string_view why) {
    if (!error_)
        error_ = StorageError::database(
            fmt::format("error occurred while decoding column \"{}\": {}", col, why));
}

int RowReader::column(std::string_view col, std::initializer_list<int> types, bool nullable) {
    if (error_) return -1;
    int i = row_.index(col);
    if (i < 0) {
        error_ = StorageError::database(fmt::format("no column found for name: {}", col));
        return -1;
    }
    int t = row_.type(i);
    if (t == SQLITE_NULL) {
        if (!nullable) fail(col, "unexpected null; try decoding as an optional");
        return -2;
    }
    for (int want : types)
        if (t == want) return i;
    fail(col, fmt::format("mismatched types; the column holds {}", type_name(t)));
    return -1;
}

std::string RowReader::text(std::string_view col) {
    return opt_text_impl(col, false).value_or(std::string());
}

std::optional<std::string> RowReader::opt_text(std::string_view col) {
    return opt_text_impl(col, true);
}

std::optional<std::string> RowReader::opt_text_impl(std::string_view col, bool nullable) {
    int i = column(col, {SQLITE_TEXT}, nullable);
    if (i < 0) return std::nullopt;
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row_.raw(), i));
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(row_.raw(), i)));
}

Uuid RowReader::uuid(std::string_view col) {
    return opt_uuid_impl(col, false).value_or(Uuid());
}
std::optional<Uuid> RowReader::opt_uuid(std::string_view col) {
    return opt_uuid_impl(col, true);
}

std::optional<Uuid> RowReader::opt_uuid_impl(std::string_view col, bool nullable) {
    auto t = opt_text_impl(col, nullable);
    if (!t) return std::nullopt;
    auto u = Uuid::parse(*t);
    if (!u) fail(col, fmt::format("not a UUID: {:?}", *t));
    return u;
}

Timestamp RowReader::time(std::string_view col) {
    return opt_time_impl(col, false).value_or(Timestamp());
}
std::optional<Timestamp> RowReader::opt_time(std::string_view col) {
    return opt_time_impl(col, true);
}

std::optional<Timestamp> RowReader::opt_time_impl(std::string_view col, bool nullable) {
    auto t = opt_text_impl(col, nullable);
    if (!t) return std::nullopt;
    auto ts = platform::parse_rfc3339(*t);
    if (!ts) fail(col, fmt::format("not an RFC 3339 time: {:?}", *t));
    return ts;
}

Bytes RowReader::blob(std::string_view col) {
    return opt_blob_impl(col, false).value_or(Bytes());
}
std::optional<Bytes> RowReader::opt_blob(std::string_view col) {
    return opt_blob_impl(col, true);
}

std::optional<Bytes> RowReader::opt_blob_impl(std::string_view col, bool nullable) {
    int i = column(col, {SQLITE_BLOB}, nullable);
    if (i < 0) return std::nullopt;
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(row_.raw(), i));
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(row_.raw(), i));
    return p ? Bytes(p, p + n) : Bytes();
}

std::int64_t RowReader::i64(std::string_view col) {
    return opt_i64_impl(col, false).value_or(0);
}
std::optional<std::int64_t> RowReader::opt_i64(std::string_view col) {
    return opt_i64_impl(col, true);
}

std::optional<std::int64_t> RowReader::opt_i64_impl(std::string_view col, bool nullable) {
    int i = column(col, {SQLITE_INTEGER}, nullable);
    if (i < 0) return std::nullopt;
    return sqlite3_column_int64(row_.raw(), i);
}

std::int32_t RowReader::i32(std::string_view col) {
    return opt_i32_impl(col, false).value_or(0);
}
std::optional<std::int32_t> RowReader::opt_i32(std::string_view col) {
    return opt_i32_impl(col, true);
}

std::optional<std::int32_t> RowReader::opt_i32_impl(std::string_view col, bool nullable) {
    auto v = opt_i64_impl(col, nullable);
    if (!v) return std::nullopt;
    if (*v < std::numeric_limits<std::int32_t>::min() ||
        *v > std::numeric_limits<std::int32_t>::max()) {
        fail(col, fmt::format("the value {} does not fit a 32-bit integer", *v));
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*v);
}

double RowReader::f64(std::string_view col) {
    // SQLite hands back integral REAL values computed in SQL as integers.
    int i = column(col, {SQLITE_FLOAT, SQLITE_INTEGER}, false);
    if (i < 0) return 0.0;
    return sqlite3_column_double(row_.raw(), i);
}

bool RowReader::flag(std::string_view col) {
    return i64(col) != 0;
}

std::optional<Bytes> RowReader::lenient_opt_blob(std::string_view col) {
    int i = row_.index(col);
    if (i < 0 || row_.type(i) != SQLITE_BLOB) return std::nullopt;
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(row_.raw(), i));
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(row_.raw(), i));
    return p ? Bytes(p, p + n) : Bytes();
}

std::optional<std::string> RowReader::lenient_opt_text(std::string_view col) {
    int i = row_.index(col);
    if (i < 0 || row_.type(i) != SQLITE_TEXT) return std::nullopt;
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row_.raw(), i));
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(row_.raw(), i)));
}

bool RowReader::lenient_flag(std::string_view col) {
    return lenient_i64(col) != 0;
}

std::int64_t RowReader::lenient_i64(std::string_view col) {
    int i = row_.index(col);
    if (i < 0 || row_.type(i) != SQLITE_INTEGER) return 0;
    return sqlite3_column_int64(row_.raw(), i);
}

// ---- Statement ----

Statement::~Statement() {
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

void Statement::bind(int i, std::nullopt_t) {
    sqlite3_bind_null(stmt_, i);
}
void Statement::bind(int i, std::string_view v) {
    sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void Statement::bind(int i, const Uuid& v) {
    bind(i, v.to_string());
}
void Statement::bind(int i, Timestamp v) {
    bind(i, platform::format_rfc3339(v));
}
void Statement::bind(int i, platform::ByteView v) {
    // A null data pointer would bind NULL; empty content must stay an empty BLOB.
    static const std::uint8_t empty = 0;
    sqlite3_bind_blob64(stmt_, i, v.empty() ? &empty : v.data(), v.size(), SQLITE_TRANSIENT);
}
void Statement::bind(int i, bool v) {
    sqlite3_bind_int64(stmt_, i, v ? 1 : 0);
}
void Statement::bind(int i, std::int32_t v) {
    sqlite3_bind_int64(stmt_, i, v);
}
void Statement::bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
}
void Statement::bind(int i, double v) {
    sqlite3_bind_double(stmt_, i, v);
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(db_error(conn_->raw(), rc));
}

Result<std::int64_t> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
    }
    return sqlite3_changes64(conn_->raw());
}

// ---- Connection ----

Connection::Connection(sqlite3* db) : db_(db), opened_at_(std::chrono::steady_clock::now()) {}

Connection::~Connection() {
    for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
    sqlite3_close_v2(db_);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
    sqlite3* db = nullptr;
    // A private cache and one thread at a time per connection (the pool hands it out).
    int rc = sqlite3_open_v2(
        path.c_str(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE,
        nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return std::unexpected(StorageError::database(fmt::format("(code: {}) {}", rc, msg)));
    }
    std::unique_ptr<Connection> conn(new Connection(db));
    sqlite3_busy_timeout(db, 5000);
    sqlite3_extended_result_codes(db, 1);
    if (auto r = conn->exec("PRAGMA foreign_keys = ON"); !r) return std::unexpected(r.error());
    return conn;
}

Result<Statement> Connection::prepare(std::string_view sql) {
    std::string key(sql);
    auto it = cache_.find(key);
    if (it != cache_.end()) {
        lru_.splice(lru_.begin(), lru_, it->second.lru);
        return Statement(*this, it->second.stmt, &it->second.columns);
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
    if (cache_.size() >= kStatementCacheSize) {
        auto victim = cache_.find(lru_.back());
        sqlite3_finalize(victim->second.stmt);
        cache_.erase(victim);
        lru_.pop_back();
    }
    lru_.push_front(key);
    Cached c{stmt, {}, lru_.begin()};
    int n = sqlite3_column_count(stmt);
    c.columns.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(stmt, i);  // null only when out of memory
        c.columns.emplace_back(name ? name : "");
    }
    auto [pos, _] = cache_.emplace(std::move(key), std::move(c));
    return Statement(*this, pos->second.stmt, &pos->second.columns);
}

Result<void> Connection::exec(std::string_view sql) {
    std::string s(sql);
    int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
    return {};
}

StorageError Connection::last_error() const {
    return db_error(db_, sqlite3_extended_errcode(db_));
}

}  // namespace kuv::storage
