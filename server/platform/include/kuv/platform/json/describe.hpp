#pragma once
// How a record and an enumeration declare themselves to the JSON readers, the writer and the
// schema builder. A record lists its name and its fields in field order; each field is its JSON
// name and a member pointer, and its kind follows from the member's type:
//
//   std::string text              platform::Uuid UUID (read only)     bool boolean
//   std::int32_t, std::int64_t    std::uint64_t (written; also read)  double, float
//   std::vector<X> array of X     nlohmann::json free value (written) E enumeration (written)
//   R another record              std::optional<X> optional X
//
//   struct ShareEntry {
//       std::string shared_with_id;
//       std::optional<std::string> shared_with_name;   // written null when absent
//       std::optional<std::string> public_key_x25519;  // left out when absent
//       bool shared = false;                           // left out when false
//
//       static constexpr auto describe() {
//           using namespace kuv::json;
//           return record("ShareEntry",
//                         field("shared_with_id", &ShareEntry::shared_with_id),
//                         field("shared_with_name", &ShareEntry::shared_with_name),
//                         field("public_key_x25519", &ShareEntry::public_key_x25519)
//                             .doc("Hex-encoded X25519 public key").skip_if_absent(),
//                         field("shared", &ShareEntry::shared).skip_if_false());
//       }
//   };
//
// A field marked `.defaulted()` may be left out of what is read; it then keeps the member's
// initial value. A field marked `.long_member()` (a text or an array that may be long: a note's
// content, a preview, a title, the export's notes) may be written apart from its record: a long
// list's writer asks for a slot in its place (slots.hpp) and writes its value a slice at a time.
// Only such a member can be asked for, and only as a member of its own record.
//
// An enumeration declares its component name, documentation text and words, found by
// argument-dependent lookup next to the enum:
//
//   enum class ApiErrorCode { Unauthorized, Forbidden };
//   constexpr auto describe(ApiErrorCode) {
//       using namespace kuv::json;
//       return enumeration("ApiErrorCode", "Stable error codes ...",
//                          word(ApiErrorCode::Unauthorized, "unauthorized"),
//                          word(ApiErrorCode::Forbidden, "forbidden"));
//   }
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kuv::json {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
inline constexpr bool is_vector_v = is_vector<T>::value;

// The kinds a long member may have: its slot stands for a string's text or an array's elements.
template <class T>
inline constexpr bool is_long_kind_v =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>> ||
    is_vector_v<T>;

template <class Owner, class Member>
struct Field {
    using member_type = Member;

    std::string_view name;
    Member Owner::*member;
    std::string_view description{};  // the schema property's "description"
    bool omit_when_absent = false;   // optional, written: no member instead of null
    bool omit_when_false = false;    // boolean, written: no member while false
    bool has_default = false;        // read: may be absent, keeping the member's initial value
    std::string_view schema_json{};  // replaces the kind's schema, for a record that says so
    bool is_long = false;            // written: may be left as a slot (slots.hpp)

    constexpr Field doc(std::string_view text) const {
        Field f = *this;
        f.description = text;
        return f;
    }
    constexpr Field skip_if_absent() const requires is_optional_v<Member> {
        Field f = *this;
        f.omit_when_absent = true;
        return f;
    }
    constexpr Field skip_if_false() const requires std::is_same_v<Member, bool> {
        Field f = *this;
        f.omit_when_false = true;
        return f;
    }
    // The member's initial value stands in for an absent one (and is the schema's "default").
    constexpr Field defaulted() const {
        Field f = *this;
        f.has_default = true;
        return f;
    }
    constexpr Field long_member() const requires is_long_kind_v<Member> {
        Field f = *this;
        f.is_long = true;
        return f;
    }
    // Raw JSON of the property schema (without "nullable" and "description", added as usual).
    constexpr Field schema(std::string_view raw_json) const {
        Field f = *this;
        f.schema_json = raw_json;
        return f;
    }

    // A reader refuses the record without it; the schema lists it in "required".
    constexpr bool required() const {
        return !is_optional_v<Member> && !omit_when_false && !has_default;
    }
};

template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view name, Member Owner::*member) {
    return {name, member};
}

template <class... Fields>
struct RecordDescription {
    static constexpr std::size_t size = sizeof...(Fields);
    std::string_view name;
    std::tuple<Fields...> fields;
};

template <class... Fields>
constexpr RecordDescription<Fields...> record(std::string_view name, Fields... fields) {
    return {name, std::tuple<Fields...>(fields...)};
}

template <class T>
concept Record = requires {
    T::describe();
};

// Calls f(field, index) for each field in field order while f returns true; says whether it
// went through all of them.
template <class Description, class F>
constexpr bool for_each_field(const Description& description, F&& f) {
    return std::apply(
        [&](const auto&... fields) {
            std::size_t index = 0;
            return (f(fields, index++) && ...);
        },
        description.fields);
}

// The field names of a record, in field order.
template <Record T>
constexpr auto field_names() {
    constexpr auto description = T::describe();
    std::array<std::string_view, std::remove_cvref_t<decltype(description)>::size> names{};
    for_each_field(description, [&](const auto& f, std::size_t i) {
        names[i] = f.name;
        return true;
    });
    return names;
}

// The field indices of a record in ascending byte order of the field names (std::string_view
// compares bytes as unsigned values): the order of the members of a generic JSON object.
template <Record T>
constexpr auto fields_by_name() {
    constexpr auto names = field_names<T>();
    std::array<std::size_t, names.size()> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    return order;
}

// The index of the field of T whose member `Member` is; T's count of fields when it has none
// (a member of another record, or one the description leaves out).
template <Record T, auto Member>
constexpr std::size_t field_index() {
    std::size_t found = T::describe().size;
    for_each_field(T::describe(), [&](const auto& f, std::size_t i) {
        if constexpr (std::is_same_v<decltype(f.member), decltype(Member)>)
            if (f.member == Member) found = i;
        return true;
    });
    return found;
}

// Whether field `index` of T is marked `.long_member()`.
template <Record T>
constexpr bool is_long_field(std::size_t index) {
    bool is_long = false;
    for_each_field(T::describe(), [&](const auto& f, std::size_t i) {
        if (i == index) is_long = f.is_long;
        return true;
    });
    return is_long;
}

// `Member` is a member of T that its description marks `.long_member()`.
template <class T, auto Member>
concept LongMemberOf = Record<T> && is_long_field<T>(field_index<T, Member>());

namespace detail {
template <class T, std::size_t I, class F>
constexpr void call_if_long(F& f) {
    if constexpr (is_long_field<T>(I)) f(std::integral_constant<std::size_t, I>{});
}
}  // namespace detail

// Calls f(std::integral_constant<std::size_t, I>{}) for the index I of each long member of T, in
// field order, so that f can name the field at compile time.
template <Record T, class F>
constexpr void for_each_long_field(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (detail::call_if_long<T, I>(f), ...);
    }
    (std::make_index_sequence<T::describe().size>{});
}

template <class E>
struct Word {
    E value;
    std::string_view text;
};

template <class E>
constexpr Word<E> word(E value, std::string_view text) {
    return {value, text};
}

template <class E, std::size_t N>
struct EnumDescription {
    std::string_view name;
    std::string_view description;
    std::array<Word<E>, N> words;  // in declared order
};

template <class E, class... Rest>
constexpr EnumDescription<E, 1 + sizeof...(Rest)> enumeration(std::string_view name,
                                                              std::string_view description,
                                                              Word<E> first, Rest... rest) {
    return {name, description, {first, rest...}};
}

template <class E>
concept Enumeration = std::is_enum_v<E> && requires(E e) {
    describe(e);
};

template <Enumeration E>
constexpr std::string_view word_of(E value) {
    for (const auto& w : describe(E{}).words)
        if (w.value == value) return w.text;
    return {};
}

// The component name of a record or an enumeration.
template <class T>
constexpr std::string_view name_of() {
    if constexpr (Record<T>)
        return T::describe().name;
    else
        return describe(T{}).name;
}

}  // namespace kuv::json
