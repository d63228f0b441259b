#pragma once
// The current row of a statement and the reader that builds a record from it, column by column.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kuv/platform/bytes.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/storage_error.hpp"

struct sqlite3_stmt;

namespace kuv::storage {

using platform::Bytes;
using platform::Timestamp;
using platform::Uuid;

// A statement's column names in select order, read once when it is prepared.
using ColumnNames = std::vector<std::string>;

// The current row of a statement; columns are found by name, never by position.
class Row {
  public:
    // `unique`: no two of `columns` have one name (the prepare says so once).
    explicit Row(sqlite3_stmt* stmt, const ColumnNames* columns, bool unique = false)
        : stmt_(stmt), columns_(columns), unique_(unique) {}

    // Index of the first column of that name, or -1 when the row has no such column. `hint` is
    // where it is looked for first: a record reads its columns in select order, so the column
    // after the last one read is most often the one asked, and where no two columns have one
    // name, that one is the first of its name.
    int index(std::string_view name, int hint = -1) const;
    // The column's storage class (SQLITE_INTEGER, SQLITE_TEXT, ...).
    int type(int index) const;
    sqlite3_stmt* raw() const { return stmt_; }

  private:
    sqlite3_stmt* stmt_;
    const ColumnNames* columns_;
    bool unique_;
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
    Timestamp time(std::string_view col);
    std::optional<Timestamp> opt_time(std::string_view col);
    Bytes blob(std::string_view col);
    std::optional<Bytes> opt_blob(std::string_view col);
    std::int64_t i64(std::string_view col);
    std::optional<std::int64_t> opt_i64(std::string_view col);
    std::int32_t i32(std::string_view col);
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
    // The column's index, or -1: looked for first after the last one found.
    int find(std::string_view col);
    // Column index when present and of an allowed type; NULL gives nullopt-able -2.
    int column(std::string_view col, std::initializer_list<int> types, bool nullable);
    std::optional<std::string> opt_text_impl(std::string_view col, bool nullable);
    // The column's text where SQLite holds it, valid until the next read of the row: ids and
    // times are parsed from it without a copy (a list reads two of each a row).
    std::optional<std::string_view> opt_text_view(std::string_view col, bool nullable);
    std::optional<Uuid> opt_uuid_impl(std::string_view col, bool nullable);
    std::optional<Timestamp> opt_time_impl(std::string_view col, bool nullable);
    std::optional<Bytes> opt_blob_impl(std::string_view col, bool nullable);
    std::optional<std::int64_t> opt_i64_impl(std::string_view col, bool nullable);
    std::optional<std::int32_t> opt_i32_impl(std::string_view col, bool nullable);
    void fail(std::string_view col, std::string_view why);

    const Row& row_;
    int next_ = 0;  // the column after the last one found, where the next is looked for first
    std::optional<StorageError> error_;
};

}  // namespace kuv::storage
