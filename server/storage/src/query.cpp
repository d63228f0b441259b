#include "kuv/storage/query.hpp"

#include <sqlite3.h>

#include "kuv/storage/disk_full.hpp"
#include "kuv/storage/write_gate.hpp"
#include "sqlite_error.hpp"

namespace kuv::storage {
namespace {

StorageError first_error(const char* want) {
    return StorageError::database(std::string("error occurred while decoding column 0: expected ") +
                                  want);
}

}  // namespace

Result<std::int64_t> first_i64(const Row& row) {
    if (sqlite3_column_count(row.raw()) < 1 || row.type(0) != SQLITE_INTEGER)
        return std::unexpected(first_error("an integer"));
    return sqlite3_column_int64(row.raw(), 0);
}

Result<std::optional<std::int64_t>> first_opt_i64(const Row& row) {
    if (sqlite3_column_count(row.raw()) < 1) return std::unexpected(first_error("an integer"));
    if (row.type(0) == SQLITE_NULL) return std::optional<std::int64_t>{};
    auto v = first_i64(row);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::int64_t>(*v);
}

Result<std::string> first_text(const Row& row) {
    if (sqlite3_column_count(row.raw()) < 1 || row.type(0) != SQLITE_TEXT)
        return std::unexpected(first_error("text"));
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), 0));
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(row.raw(), 0)));
}

Result<std::optional<std::string>> first_opt_text(const Row& row) {
    if (sqlite3_column_count(row.raw()) < 1) return std::unexpected(first_error("text"));
    if (row.type(0) == SQLITE_NULL) return std::optional<std::string>{};
    auto v = first_text(row);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::string>(std::move(*v));
}

Result<bool> first_flag(const Row& row) {
    auto v = first_i64(row);
    if (!v) return std::unexpected(v.error());
    return *v != 0;
}

Result<Transaction> Transaction::begin(Connection& conn, bool immediate) {
    // Even a deferred transaction takes the write turn: one that reads first and writes later
    // would otherwise meet a writer inside SQLite, which refuses the second at once.
    if (auto t = conn.take_write_turn(); !t) return std::unexpected(t.error());
    auto r = conn.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    if (!r) {
        conn.end_write_turn();
        return std::unexpected(r.error());
    }
    return Transaction(&conn);
}

Result<Transaction> Transaction::begin_or_join(Connection& conn, bool immediate) {
    if (conn.in_transaction()) return Transaction(nullptr);
    return begin(conn, immediate);
}

Transaction::~Transaction() {
    if (!conn_) return;
    if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
    conn_->end_write_turn();
}

Result<void> Transaction::commit() {
    if (!conn_) return {};
    WriteGate* gate = conn_->gate();
    if (gate) gate->begin_commit();
    const bool wrote = sqlite3_txn_state(conn_->raw(), nullptr) == SQLITE_TXN_WRITE;
    auto r = conn_->exec("COMMIT");
    if (gate) gate->end_commit();
    if (!r) return r;  // still open: rolled back, and the turn given up, when this ends
    if (wrote) disk_full_watch().written();
    conn_->end_write_turn();
    conn_ = nullptr;
    return r;
}

Result<ReadTransaction> ReadTransaction::begin(Connection& conn) {
    // Inside a transaction already (a write's, or a reads-in-place scope's): its view holds.
    if (conn.in_transaction()) return ReadTransaction(nullptr);
    WriteGate* gate = conn.gate();
    if (gate && !gate->enter_read()) return std::unexpected(locked_error());
    // BEGIN takes no lock yet: the first read does, and from then on the view stays.
    auto r = conn.exec("BEGIN");
    if (!r) {
        if (gate) gate->leave_read();
        return std::unexpected(r.error());
    }
    return ReadTransaction(&conn);
}

ReadTransaction::~ReadTransaction() {
    if (!conn_) return;
    if (conn_->in_transaction()) (void)conn_->exec("COMMIT");  // nothing to keep but the lock
    if (WriteGate* gate = conn_->gate()) gate->leave_read();
}

}  // namespace kuv::storage
