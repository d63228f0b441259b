#include "kuv/storage/connection.hpp"

#include <algorithm>
#include <limits>

#include <sqlite3.h>

#include <fmt/format.h>

#include "kuv/storage/disk_full.hpp"
#include "kuv/storage/write_gate.hpp"
#include "sqlite_error.hpp"

namespace kuv::storage {
namespace {

constexpr std::size_t kStatementCacheSize = 100;

// SQLite's allocation counters take one process-wide mutex on every allocation, which all
// connections then queue on; nothing here reads those counters. Set before SQLite's first use.
void configure_sqlite_once() {
    static const bool done = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)done;
}

}  // namespace

// The driver's description: the extended result code and SQLite's message. A disk without room
// is SQLITE_FULL (ENOSPC) or, for a quota, an I/O error whose system error is EDQUOT.
StorageError db_error(sqlite3* db, int code) {
    auto text = fmt::format("(code: {}) {}", code, sqlite3_errmsg(db));
    if ((code & 0xff) == SQLITE_BUSY) return StorageError::busy(std::move(text));
    if ((code & 0xff) == SQLITE_FULL ||
        ((code & 0xff) == SQLITE_IOERR && is_no_room_errno(sqlite3_system_errno(db))))
        return disk_full_watch().refused(std::move(text));
    return StorageError::database(std::move(text));
}

StorageError locked_error() {
    return StorageError::busy(fmt::format("(code: {}) database is locked", SQLITE_BUSY));
}

StorageError Connection::failure(int code) {
    if ((code & 0xff) == SQLITE_BUSY) ++busy_results_;
    return db_error(db_, code);
}

Connection::Connection(sqlite3* db) : db_(db), opened_at_(std::chrono::steady_clock::now()) {}

Connection::~Connection() {
    end_write_turn();
    for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
    sqlite3_close_v2(db_);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
    configure_sqlite_once();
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
        return Statement(*this, it->second.stmt, &it->second.columns, it->second.unique);
    }
    // The first prepare on a connection reads the schema, which takes the file's lock before any
    // step: outside a transaction that is a read like a statement's, so it passes the gate too,
    // rather than wait in SQLite's busy loop, which can lose every turn to our commits.
    const bool gated = gate_ && !in_transaction();
    if (gated && !gate_->enter_read()) return std::unexpected(locked_error());
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (gated) gate_->leave_read();
    if (rc != SQLITE_OK) return std::unexpected(failure(rc));
    if (cache_.size() >= kStatementCacheSize) {
        auto victim = cache_.find(lru_.back());
        sqlite3_finalize(victim->second.stmt);
        cache_.erase(victim);
        lru_.pop_back();
    }
    lru_.push_front(key);
    Cached c{stmt, {}, true, lru_.begin()};
    int n = sqlite3_column_count(stmt);
    c.columns.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(stmt, i);  // null only when out of memory
        std::string_view v = name ? name : "";
        if (std::ranges::find(c.columns, v) != c.columns.end()) c.unique = false;
        c.columns.emplace_back(v);
    }
    auto [pos, _] = cache_.emplace(std::move(key), std::move(c));
    return Statement(*this, pos->second.stmt, &pos->second.columns, pos->second.unique);
}

Result<void> Connection::exec(std::string_view sql) {
    std::string s(sql);
    int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(failure(rc));
    return {};
}

Result<void> Connection::take_write_turn() {
    if (!gate_ || write_turn_) return {};
    if (!gate_->enter_write()) return std::unexpected(locked_error());
    write_turn_ = true;
    return {};
}

void Connection::end_write_turn() {
    if (!write_turn_) return;
    write_turn_ = false;
    gate_->leave_write();
}

bool Connection::in_transaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

std::int64_t Connection::pages_changed() {
    constexpr auto kUnknown = std::numeric_limits<std::int64_t>::max();
    if (page_size_ <= 0) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            page_size_ = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        if (page_size_ <= 0) return kUnknown;
    }
    sqlite3_file* journal = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) != SQLITE_OK ||
        !journal)
        return kUnknown;
    if (!journal->pMethods) return 0;  // not opened yet: nothing changed
    sqlite3_int64 size = 0;
    if (journal->pMethods->xFileSize(journal, &size) != SQLITE_OK) return kUnknown;
    // A record is the page with its number and checksum (8 bytes); the header before them is
    // shorter than one record, so the quotient counts the records.
    return size / (page_size_ + 8);
}

}  // namespace kuv::storage
