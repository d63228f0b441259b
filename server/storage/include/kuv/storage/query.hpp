#pragma once
// The few shapes every storage function takes: run a statement, read one optional row, read all
// rows, hand each row on as it is read, read one value. Each takes the SQL written out in full and
// positional arguments.
#include <optional>
#include <type_traits>
#include <vector>

#include "kuv/storage/pool.hpp"

namespace kuv::storage {

template <class F>
using MappedType = typename std::invoke_result_t<F, const Row&>::value_type;

// The three shapes are function objects rather than templates, so that a pool can run one
// directly: `pool.run(storage::execute, sql, id)`.
struct Execute {
    template <class... A>
    Result<std::int64_t> operator()(Connection& conn, std::string_view sql,
                                    const A&... args) const {
        auto st = conn.prepare(sql);
        if (!st) return std::unexpected(st.error());
        st->bind_all(args...);
        return st->run();
    }
};

struct FetchOptional {
    template <class F, class... A>
    Result<std::optional<MappedType<F>>> operator()(Connection& conn, std::string_view sql, F map,
                                                    const A&... args) const {
        auto st = conn.prepare(sql);
        if (!st) return std::unexpected(st.error());
        st->bind_all(args...);
        auto has = st->step();
        if (!has) return std::unexpected(has.error());
        if (!*has) return std::optional<MappedType<F>>{};
        auto v = map(st->row());
        if (!v) return std::unexpected(v.error());
        return std::optional<MappedType<F>>(std::move(*v));
    }
};

struct FetchAll {
    template <class F, class... A>
    Result<std::vector<MappedType<F>>> operator()(Connection& conn, std::string_view sql, F map,
                                                  const A&... args) const {
        auto st = conn.prepare(sql);
        if (!st) return std::unexpected(st.error());
        st->bind_all(args...);
        std::vector<MappedType<F>> out;
        for (;;) {
            auto has = st->step();
            if (!has) return std::unexpected(has.error());
            if (!*has) break;
            auto v = map(st->row());
            if (!v) return std::unexpected(v.error());  // one bad row fails the whole list
            out.push_back(std::move(*v));
        }
        return out;
    }
};

// Each row mapped and handed to `add` as it is read, so that a long list is kept only by its
// caller; an `add` that returns a bool stops the read with false.
struct ForEachRow {
    template <class F, class Add, class... A>
    Result<void> operator()(Connection& conn, std::string_view sql, F map, Add&& add,
                            const A&... args) const {
        auto st = conn.prepare(sql);
        if (!st) return std::unexpected(st.error());
        st->bind_all(args...);
        for (;;) {
            auto has = st->step();
            if (!has) return std::unexpected(has.error());
            if (!*has) return {};
            auto v = map(st->row());
            if (!v) return std::unexpected(v.error());  // one bad row fails the whole list
            if constexpr (std::is_void_v<decltype(add(std::move(*v)))>)
                add(std::move(*v));
            else if (!add(std::move(*v)))
                return {};
        }
    }
};

inline constexpr Execute execute{};
inline constexpr FetchOptional fetch_optional{};
inline constexpr FetchAll fetch_all{};
inline constexpr ForEachRow for_each_row{};

// Single-value mappers for counts, existence tests and maxima: the first column.
Result<std::int64_t> first_i64(const Row& row);
Result<std::optional<std::int64_t>> first_opt_i64(const Row& row);
Result<std::string> first_text(const Row& row);
Result<std::optional<std::string>> first_opt_text(const Row& row);
Result<bool> first_flag(const Row& row);

// A transaction on one connection; rolled back when it ends without commit().
class Transaction {
  public:
    // `immediate` takes the write lock at once, for read-then-write sequences that must not race.
    static Result<Transaction> begin(Connection& conn, bool immediate = false);
    // For a function that must run its statements as one unit but may be called inside the
    // caller's transaction: joins that one (commit and rollback are then the caller's), else
    // begins its own.
    static Result<Transaction> begin_or_join(Connection& conn, bool immediate = false);
    Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
    Transaction(const Transaction&) = delete;
    ~Transaction();
    Result<void> commit();

  private:
    explicit Transaction(Connection* c) : conn_(c) {}
    Connection* conn_;  // none when joined to the caller's transaction, or once committed
};

// A read transaction on one connection: its statements read one view of the database, whatever
// commits beside them. It holds the writer gate's read side for its whole length, as a single
// read statement does while it runs, so a write waits (bounded) to commit until it ends: read
// the rows, end it, then do the slow work. Reads only; it ends when this does. Begun inside a
// transaction already (a write's, or that of a `ReadsHere` scope), it joins it.
class ReadTransaction {
  public:
    static Result<ReadTransaction> begin(Connection& conn);
    ReadTransaction(ReadTransaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
    ReadTransaction(const ReadTransaction&) = delete;
    ~ReadTransaction();

  private:
    explicit ReadTransaction(Connection* c) : conn_(c) {}
    Connection* conn_;
};

}  // namespace kuv::storage
