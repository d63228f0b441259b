#pragma once
// A stored row declared once, as a record declares itself to JSON: its columns in order, each
// with the record member it fills and the way it is read and bound. A module's SELECT lists, its
// row reader and its INSERT binding all come from that one declaration, so a new column is
// written there and nowhere else in the module:
//
//   constexpr auto kBoardRow = row_of<Board>(
//       column("id", &Board::id), column("identity_id", &Board::identity_id),
//       column("name", &Board::name), column("position", &Board::position),
//       column("created_at", &Board::created_at));
//
//   "SELECT " + kBoardRow.list() + " FROM boards WHERE id = ?"     // id, identity_id, ...
//   kBoardRow.list("b")                                             // b.id, b.identity_id, ...
//   "INSERT INTO boards (" + kBoardRow.list() + ") VALUES (" + kBoardRow.marks() + ")"
//   kBoardRow.read(row)                 kBoardRow.insert(conn, sql, board)
//
// A column reads by the member's type with the strict rule (std::string text, Uuid, Timestamp,
// Bytes, the integers, double, bool, and the optional forms of each), in declaration order, so
// the first bad column is the one named. A member kept in another form names a codec, a type with
// `static Member read(RowReader&, std::string_view column)` and `static auto bind(const Member&)`:
//
//   column<Words<&note_type_word, &note_type_from_stored>>("note_type", &Note::note_type)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kuv/storage/query.hpp"

namespace kuv::storage::detail {

// Reads and binds the member as it is.
struct Plain {
    template <class M>
    static M read(RowReader& r, std::string_view col) {
        if constexpr (std::is_same_v<M, std::string>)
            return r.text(col);
        else if constexpr (std::is_same_v<M, std::optional<std::string>>)
            return r.opt_text(col);
        else if constexpr (std::is_same_v<M, Uuid>)
            return r.uuid(col);
        else if constexpr (std::is_same_v<M, Timestamp>)
            return r.time(col);
        else if constexpr (std::is_same_v<M, std::optional<Timestamp>>)
            return r.opt_time(col);
        else if constexpr (std::is_same_v<M, Bytes>)
            return r.blob(col);
        else if constexpr (std::is_same_v<M, std::optional<Bytes>>)
            return r.opt_blob(col);
        else if constexpr (std::is_same_v<M, std::int64_t>)
            return r.i64(col);
        else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>)
            return r.opt_i64(col);
        else if constexpr (std::is_same_v<M, std::int32_t>)
            return r.i32(col);
        else if constexpr (std::is_same_v<M, double>)
            return r.f64(col);
        else if constexpr (std::is_same_v<M, bool>)
            return r.flag(col);
        else
            static_assert(sizeof(M) == 0, "no plain column of this type: name a codec");
    }
    template <class M>
    static const M& bind(const M& v) {
        return v;
    }
};

// An enumeration kept as its word.
template <auto ToWord, auto FromWord>
struct Words {
    template <class M>
    static M read(RowReader& r, std::string_view col) {
        return FromWord(r.text(col));
    }
    template <class M>
    static std::string_view bind(const M& v) {
        return ToWord(v);
    }
};

template <class Owner, class Member, class Codec>
struct Column {
    std::string_view name;
    Member Owner::*member;
};

template <class Codec = Plain, class Owner, class Member>
constexpr Column<Owner, Member, Codec> column(std::string_view name, Member Owner::*member) {
    return {name, member};
}

template <class Record, class... Columns>
class RowColumns {
  public:
    constexpr explicit RowColumns(Columns... columns) : columns_(columns...) {}

    // "a, b, c"; with an alias "t.a, t.b, t.c".
    std::string list(std::string_view alias = {}) const {
        std::string out;
        std::apply(
            [&](const auto&... c) {
                ((out.append(out.empty() ? "" : ", ")
                      .append(alias)
                      .append(alias.empty() ? "" : ".")
                      .append(c.name)),
                 ...);
            },
            columns_);
        return out;
    }

    // One "?" a column: "?, ?, ?".
    static std::string marks() {
        std::string out;
        for (std::size_t i = 0; i < sizeof...(Columns); ++i) out += i ? ", ?" : "?";
        return out;
    }

    Result<Record> read(const Row& row) const {
        RowReader r(row);
        Record rec{};
        std::apply([&](const auto&... c) { (read_one(r, rec, c), ...); }, columns_);
        return r.finish(std::move(rec));
    }

    // Binds the columns as parameters 1..n, in declaration order, then `extra` as n+1...
    template <class... Extra>
    void bind(Statement& st, const Record& rec, const Extra&... extra) const {
        int i = 1;
        std::apply([&](const auto&... c) { (bind_one(st, i++, rec, c), ...); }, columns_);
        (st.bind(i++, extra), ...);
    }

    // Runs an INSERT whose column list starts with `list()` and whose values with `marks()`,
    // the parameters after those bound to `extra`; gives the number of rows written.
    template <class... Extra>
    Result<std::int64_t> insert(Connection& conn, std::string_view sql, const Record& rec,
                                const Extra&... extra) const {
        auto st = conn.prepare(sql);
        if (!st) return std::unexpected(st.error());
        bind(*st, rec, extra...);
        return st->run();
    }

  private:
    template <class Owner, class Member, class Codec>
    static void read_one(RowReader& r, Record& rec, const Column<Owner, Member, Codec>& c) {
        rec.*c.member = Codec::template read<Member>(r, c.name);
    }
    template <class Owner, class Member, class Codec>
    static void bind_one(Statement& st, int i, const Record& rec,
                         const Column<Owner, Member, Codec>& c) {
        st.bind(i, Codec::bind(rec.*c.member));
    }

    std::tuple<Columns...> columns_;
};

template <class Record, class... Columns>
constexpr RowColumns<Record, Columns...> row_of(Columns... columns) {
    return RowColumns<Record, Columns...>(columns...);
}

}  // namespace kuv::storage::detail
