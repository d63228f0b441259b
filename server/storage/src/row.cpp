/*
 * Looks up columns of the current SQLite row by name and decodes them into C++ values. The strict
 * readers go through column(), which finds the column, checks its storage type and records a
 * failure in error_. Once error_ is set, later strict reads touch nothing and give empty or
 * default values, so a caller can read a whole record and check once. The lenient readers skip
 * that path and answer nullopt, zero or false for what does not fit. Both kinds share next_, the
 * position where the next column is expected.
 */
#include "kuv/storage/row.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <limits>

namespace kuv::storage {
namespace {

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

// The hint counts only when the names are unique. With names a, b, a and hint 2, it would answer 2
// for "a" where the scan answers 0, so the result would depend on what was read before.
int Row::index(std::string_view name, int hint) const {
    // A select list is short: a scan compares lengths first and allocates nothing.
    const ColumnNames& names = *columns_;
    if (unique_ && hint >= 0 && static_cast<std::size_t>(hint) < names.size() &&
        names[static_cast<std::size_t>(hint)] == name)
        return hint;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

int Row::type(int index) const {
    return sqlite3_column_type(stmt_, index);
}

void RowReader::fail(std::string_view col, std::string_view why) {
    if (!error_)
        error_ = StorageError::database(
            fmt::format("error occurred while decoding column \"{}\": {}", col, why));
}

// Reads made in select order match at the hint: after column 2 is found, next_ is 3. A name not
// found leaves next_ as it was.
int RowReader::find(std::string_view col) {
    const int i = row_.index(col, next_);
    if (i >= 0) next_ = i + 1;
    return i;
}

// Gives the index, or a negative value when there is nothing to read: -2 for NULL, which is an
// error only if the column is not nullable, and -1 with error_ set otherwise. A missing column
// fails even for the optional readers.
int RowReader::column(std::string_view col, std::initializer_list<int> types, bool nullable) {
    if (error_) return -1;
    int i = find(col);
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
    auto t = opt_text_view(col, nullable);
    if (!t) return std::nullopt;
    return std::string(*t);
}

// The view points into SQLite's own memory, which lasts only until the statement is stepped or
// reset, so the callers here copy or parse it at once.
std::optional<std::string_view> RowReader::opt_text_view(std::string_view col, bool nullable) {
    int i = column(col, {SQLITE_TEXT}, nullable);
    if (i < 0) return std::nullopt;
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row_.raw(), i));
    // Asked after the text call, so the count is that of the UTF-8 form.
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(row_.raw(), i)));
}

Uuid RowReader::uuid(std::string_view col) {
    return opt_uuid_impl(col, false).value_or(Uuid());
}

std::optional<Uuid> RowReader::opt_uuid_impl(std::string_view col, bool nullable) {
    auto t = opt_text_view(col, nullable);
    if (!t) return std::nullopt;
    auto u = Uuid::parse(*t);
    // The result is empty in this case, so uuid() gives Uuid() while error_ holds the reason.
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
    auto t = opt_text_view(col, nullable);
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
    // SQLite gives a null pointer for a zero-length BLOB; that is an empty value, not an absent
    // one.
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

std::optional<std::int32_t> RowReader::opt_i32_impl(std::string_view col, bool nullable) {
    auto v = opt_i64_impl(col, nullable);
    if (!v) return std::nullopt;
    // Checked before the cast: 2147483648 is refused, where the cast would wrap to -2147483648.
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

// Uses find() in place of column(), so it still reads after an earlier error and records none
// itself.
std::optional<Bytes> RowReader::lenient_opt_blob(std::string_view col) {
    int i = find(col);
    if (i < 0 || row_.type(i) != SQLITE_BLOB) return std::nullopt;
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(row_.raw(), i));
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(row_.raw(), i));
    return p ? Bytes(p, p + n) : Bytes();
}

std::optional<std::string> RowReader::lenient_opt_text(std::string_view col) {
    int i = find(col);
    if (i < 0 || row_.type(i) != SQLITE_TEXT) return std::nullopt;
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row_.raw(), i));
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(row_.raw(), i)));
}

bool RowReader::lenient_flag(std::string_view col) {
    return lenient_i64(col) != 0;
}

// Only INTEGER storage is read: a REAL 1.0 or a TEXT "1" gives 0, and lenient_flag() then false.
std::int64_t RowReader::lenient_i64(std::string_view col) {
    int i = find(col);
    if (i < 0 || row_.type(i) != SQLITE_INTEGER) return 0;
    return sqlite3_column_int64(row_.raw(), i);
}

}  // namespace kuv::storage
