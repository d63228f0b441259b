#include "kuv/storage/statement.hpp"

#include <sqlite3.h>

#include "kuv/storage/connection.hpp"
#include "sqlite_error.hpp"

namespace kuv::storage {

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

}  // namespace kuv::storage
