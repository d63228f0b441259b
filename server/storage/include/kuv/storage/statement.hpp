#pragma once
// A prepared statement borrowed from its connection's cache: parameters bound in, rows stepped
// out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kuv/storage/row.hpp"

namespace kuv::storage {

class Connection;

// A prepared statement from the connection's cache, reset and cleared when this wrapper ends.
class Statement {
  public:
    // `unique`: no two of `columns` have one name.
    Statement(Connection& conn, sqlite3_stmt* stmt, const ColumnNames* columns, bool unique)
        : conn_(&conn), stmt_(stmt), columns_(columns), unique_(unique) {}
    Statement(Statement&& o) noexcept
        : conn_(o.conn_),
          stmt_(std::exchange(o.stmt_, nullptr)),
          columns_(o.columns_),
          unique_(o.unique_),
          turn_(std::exchange(o.turn_, Turn::None)) {}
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
    Row row() const { return Row(stmt_, columns_, unique_); }
    // Runs to completion, returning the number of rows changed.
    Result<std::int64_t> run();

  private:
    // A statement outside a transaction passes the pool's writer gate from its first step until
    // it is done or reset: as a reader, or as a writer whose commit is the statement itself.
    enum class Turn : std::uint8_t { None, Read, Write };
    Result<void> enter_gate();
    void leave_gate();

    Connection* conn_;
    sqlite3_stmt* stmt_;
    const ColumnNames* columns_;
    bool unique_;
    Turn turn_ = Turn::None;
};

}  // namespace kuv::storage
