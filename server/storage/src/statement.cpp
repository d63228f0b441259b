/*
 * Binds values to a prepared SQLite statement and steps it, taking a turn at the connection's
 * write gate for a run outside a transaction. step() enters the gate before the first sqlite3_step
 * and leaves it when the run is done or fails; a run abandoned between rows gives its turn back in
 * the destructor. turn_ records what is held, so each turn is released once.
 */
#include "kuv/storage/statement.hpp"

#include <sqlite3.h>

#include "kuv/storage/connection.hpp"
#include "kuv/storage/disk_full.hpp"
#include "kuv/storage/write_gate.hpp"
#include "sqlite_error.hpp"

namespace kuv::storage {

Statement::~Statement() {
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    leave_gate();  // after the reset, which ends the statement's hold on the file
}

Result<void> Statement::enter_gate() {
    WriteGate* gate = conn_->gate();
    // Between rows the run keeps the turn it has, and inside a transaction no statement takes one
    // of its own.
    if (!gate || turn_ != Turn::None || sqlite3_stmt_busy(stmt_) || conn_->in_transaction())
        return {};
    if (sqlite3_stmt_readonly(stmt_)) {
        if (!gate->enter_read()) return std::unexpected(locked_error());
        turn_ = Turn::Read;
        return {};
    }
    if (auto r = conn_->take_write_turn(); !r) return r;
    gate->begin_commit();
    turn_ = Turn::Write;
    return {};
}

void Statement::leave_gate() {
    switch (std::exchange(turn_, Turn::None)) {
        case Turn::None:
            return;
        case Turn::Read:
            conn_->gate()->leave_read();
            return;
        case Turn::Write:
            // The commit ends before the turn passes on; in the other order the next writer could
            // begin its commit and have it cleared by this call.
            conn_->gate()->end_commit();
            conn_->end_write_turn();
            return;
    }
}

void Statement::bind(int i, std::nullopt_t) {
    sqlite3_bind_null(stmt_, i);
}
void Statement::bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the temporary strings made for Uuid and
    // Timestamp may die right after the call.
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
    if (auto r = enter_gate(); !r) return std::unexpected(r.error());
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    leave_gate();  // done or failed: the statement no longer holds the file
    if (rc == SQLITE_DONE) {
        // A write outside a transaction is on the disk now (one inside counts at its commit).
        if (disk_full_watch().full() && !sqlite3_stmt_readonly(stmt_) && !conn_->in_transaction())
            disk_full_watch().written();
        return false;
    }
    return std::unexpected(conn_->failure(rc));
}

// Steps to the end and drops the rows. The count is that of the connection's latest INSERT, UPDATE
// or DELETE, so after a SELECT it belongs to an earlier statement.
Result<std::int64_t> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
    }
    return sqlite3_changes64(conn_->raw());
}

}  // namespace kuv::storage
