#pragma once
// Compact JSON output of response records and of generic values. Records write their members
// in field order (an absent optional member left out or written null, per field; a boolean
// marked so left out while false); generic objects write members in ascending byte order of
// their names. Text is UTF-8 with only the quote, the backslash and control characters escaped
// (\b \t \n \f \r, the rest \u00xx); floats use the notation of number_text.hpp, non-finite
// ones are null. Writing cannot fail.
//
// The indented form (write_indented) puts each member and element on a line of its own, two
// spaces deeper per level, "name": value, an empty array or object as [] or {}, with no line
// break at the end. append_indented_string writes that text as a JSON string, escaped as it is
// made, with no copy of it in between.
//
// A record can also be written with slots for some of its long members (slots.hpp): the text is
// the record's with each such value left out, a string's quotes around nothing and an array's
// place empty, whatever the member holds; where each slot is comes back with the slots.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/json/slots.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::json {

std::string write_json(const nlohmann::json& value);
// Appends compact JSON: a string, or a generic value with its members in its own order.
void append_string(std::string& out, std::string_view text);
// The text of a JSON string without its quotes, for a long string written in parts: each part
// cut where platform::utf8_prefix cuts, the parts give the text append_string gives the whole.
void append_string_part(std::string& out, std::string_view text);
// The same for a string inside another JSON string (the indented text of append_indented_string):
// each part escaped as append_string_part does, then escaped again.
void append_string_part_in_string(std::string& out, std::string_view text);
void append_json(std::string& out, const nlohmann::ordered_json& value);

enum class Layout {
    // Members in field order, numbers as the compact form writes them.
    record,
    // As the record's generic JSON value (nlohmann::json) would be written: members in
    // ascending byte order of their names, floats widened to 64 bits in that value's notation.
    generic,
};

// Where indented text goes: as JSON, or escaped into the JSON string that holds it.
enum class Text { json, in_string };

}  // namespace kuv::json

namespace kuv::json::detail {

void write_json(std::string& out, const nlohmann::json& value);
void write_json(std::string& out, const nlohmann::ordered_json& value);
void write_string(std::string& out, std::string_view text);
void write_string_part(std::string& out, std::string_view text);
void write_string_part_in_string(std::string& out, std::string_view text);
// The JSON string of `text` as it reads inside another JSON string: quotes \" and escapes
// escaped again.
void write_string_in_string(std::string& out, std::string_view text);
void write_f64(std::string& out, double value);
void write_f32(std::string& out, float value);
void write_integer(std::string& out, std::int64_t value);
void write_integer(std::string& out, std::uint64_t value);
void reserve_like_first(std::string& out, std::size_t first_size, std::size_t count);

void write_generic_f64(std::string& out, double value);
void new_line(std::string& out, std::size_t depth);
void new_line_in_string(std::string& out, std::size_t depth);

template <Text X>
void write_indented_string(std::string& out, std::string_view text) {
    if constexpr (X == Text::json)
        write_string(out, text);
    else
        write_string_in_string(out, text);
}

template <Text X>
void indented_line(std::string& out, std::size_t depth) {
    if constexpr (X == Text::json)
        new_line(out, depth);
    else
        new_line_in_string(out, depth);
}

template <class T>
inline constexpr bool dependent_false_write = false;

template <class T>
inline constexpr bool is_integer_v =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

template <class T>
void write_value(std::string& out, const T& value);

// The record written whole: no slot is asked for, and no code for slots is made.
struct NoSlots {};

// Whether field `index` is written as its slot.
template <class Wanted>
bool is_slot(const Wanted* slots, std::size_t index) {
    if constexpr (std::is_same_v<Wanted, NoSlots>)
        return false;
    else
        return slots->wants(index);
}

// Leaves the slot of field `index`, a member of kind M: a string's between its quotes (`quote` is
// how a quote is written), an array's in its place.
template <class M, class Wanted>
void leave_slot(std::string& out, Wanted* slots, std::size_t index, std::string_view quote) {
    if constexpr (is_vector_v<M>) {
        slots->leave(index, out.size());
    } else {
        out += quote;
        slots->leave(index, out.size());
        out += quote;
    }
}

// `slots`: none for a record written whole, else the Slots<T> that say which members are slots.
template <Record T, class Wanted = NoSlots>
void write_record(std::string& out, const T& value, Wanted* slots = nullptr) {
    static constexpr auto description = T::describe();
    out.push_back('{');
    bool first = true;
    for_each_field(description, [&](const auto& f, std::size_t i) {
        const auto& member = value.*f.member;
        using M = std::remove_cvref_t<decltype(member)>;
        const bool slot = f.is_long && is_slot(slots, i);
        if constexpr (is_optional_v<M>) {
            if (!member && f.omit_when_absent && !slot) return true;
        }
        if constexpr (std::is_same_v<M, bool>) {
            if (!member && f.omit_when_false) return true;
        }
        if (!first) out.push_back(',');
        first = false;
        write_string(out, f.name);
        out.push_back(':');
        if constexpr (!std::is_same_v<Wanted, NoSlots> && is_long_kind_v<M>) {
            if (slot) {
                leave_slot<M>(out, slots, i, "\"");
                return true;
            }
        }
        write_value(out, member);
        return true;
    });
    out.push_back('}');
}

template <class T>
void write_value(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        write_string(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (is_integer_v<T> && std::is_signed_v<T>) {
        write_integer(out, static_cast<std::int64_t>(value));
    } else if constexpr (is_integer_v<T>) {
        write_integer(out, static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_same_v<T, double>) {
        write_f64(out, value);
    } else if constexpr (std::is_same_v<T, float>) {
        write_f32(out, value);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        write_json(out, value);
    } else if constexpr (is_optional_v<T>) {
        if (value)
            write_value(out, *value);
        else
            out += "null";
    } else if constexpr (is_vector_v<T>) {
        const std::size_t start = out.size();
        out.push_back('[');
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) out.push_back(',');
            write_value(out, value[i]);
            // The elements of a list are much alike: room for the rest, judged by the first,
            // spares a long answer its doublings, each a copy onto freshly faulted pages.
            if (i == 0) reserve_like_first(out, out.size() - start, value.size());
        }
        out.push_back(']');
    } else if constexpr (Enumeration<T>) {
        write_string(out, word_of(value));
    } else if constexpr (Record<T>) {
        write_record(out, value);
    } else {
        // UUIDs among them: response records carry identifiers as text.
        static_assert(dependent_false_write<T>, "this kind of field is not written");
    }
}

// The order in which a record's fields are written in a layout.
template <Record T>
constexpr auto field_order(Layout layout) {
    if (layout == Layout::generic) return fields_by_name<T>();
    std::array<std::size_t, T::describe().size> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    return order;
}

template <Layout L, Text X, class T>
void write_indented_value(std::string& out, const T& value, std::size_t depth);

template <Layout L, Text X, Record T, class Wanted = NoSlots>
void write_indented_record(std::string& out, const T& value, std::size_t depth,
                           Wanted* slots = nullptr) {
    static constexpr auto description = T::describe();
    static constexpr auto order = field_order<T>(L);
    bool first = true;
    auto member = [&](const auto& f, std::size_t i) {
        const auto& m = value.*f.member;
        using M = std::remove_cvref_t<decltype(m)>;
        const bool slot = f.is_long && is_slot(slots, i);
        if constexpr (is_optional_v<M>) {
            if (!m && f.omit_when_absent && !slot) return;
        }
        if constexpr (std::is_same_v<M, bool>) {
            if (!m && f.omit_when_false) return;
        }
        out.push_back(first ? '{' : ',');
        first = false;
        indented_line<X>(out, depth + 1);
        write_indented_string<X>(out, f.name);
        out += ": ";
        if constexpr (!std::is_same_v<Wanted, NoSlots> && is_long_kind_v<M>) {
            if (slot) {
                leave_slot<M>(out, slots, i, X == Text::json ? "\"" : "\\\"");
                return;
            }
        }
        write_indented_value<L, X>(out, m, depth + 1);
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (member(std::get<order[I]>(description.fields), order[I]), ...);
    }
    (std::make_index_sequence<order.size()>{});
    if (first) {
        out += "{}";
        return;
    }
    indented_line<X>(out, depth);
    out.push_back('}');
}

// An array of `count` elements, which `for_each` hands in order to the function it is given.
template <Layout L, Text X, class ForEach>
void write_indented_array(std::string& out, std::size_t count, std::size_t depth,
                          ForEach for_each) {
    if (count == 0) {
        out += "[]";
        return;
    }
    const std::size_t start = out.size();
    std::size_t i = 0;
    for_each([&](const auto& element) {
        out.push_back(i == 0 ? '[' : ',');
        indented_line<X>(out, depth + 1);
        write_indented_value<L, X>(out, element, depth + 1);
        if (i++ == 0) reserve_like_first(out, out.size() - start, count);
    });
    indented_line<X>(out, depth);
    out.push_back(']');
}

template <Layout L, Text X, class T>
void write_indented_value(std::string& out, const T& value, std::size_t depth) {
    if constexpr (Record<T>) {
        write_indented_record<L, X>(out, value, depth);
    } else if constexpr (is_vector_v<T>) {
        write_indented_array<L, X>(out, value.size(), depth, [&](auto put) {
            for (const auto& element : value) put(element);
        });
    } else if constexpr (is_optional_v<T>) {
        if (value)
            write_indented_value<L, X>(out, *value, depth);
        else
            out += "null";
    } else if constexpr (std::is_same_v<T, std::string>) {
        write_indented_string<X>(out, value);
    } else if constexpr (Enumeration<T>) {
        write_indented_string<X>(out, word_of(value));
    } else if constexpr (L == Layout::generic &&
                         (std::is_same_v<T, double> || std::is_same_v<T, float>)) {
        write_generic_f64(out, static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        static_assert(dependent_false_write<T>, "free values are not written indented");
    } else {
        // Numbers and booleans: nothing in them is escaped.
        write_value(out, value);
    }
}

}  // namespace kuv::json::detail

namespace kuv::json {

// A response record, a std::vector of them, or of integers, in the indented form.
template <class T>
std::string write_indented(const T& value, Layout layout) {
    std::string out;
    if (layout == Layout::generic)
        detail::write_indented_value<Layout::generic, Text::json>(out, value, 0);
    else
        detail::write_indented_value<Layout::record, Text::json>(out, value, 0);
    return out;
}

// Appends the JSON string whose text is write_indented(value, layout).
template <class T>
void append_indented_string(std::string& out, const T& value, Layout layout) {
    out.push_back('"');
    if (layout == Layout::generic)
        detail::write_indented_value<Layout::generic, Text::in_string>(out, value, 0);
    else
        detail::write_indented_value<Layout::record, Text::in_string>(out, value, 0);
    out.push_back('"');
}

// Appends `value` as append_indented_string writes it at `depth` inside the string (an element of
// a list at depth 1), without the string's quotes: the text of one element of a list written a
// few elements at a time.
template <class T>
void append_indented_in_string(std::string& out, const T& value, std::size_t depth) {
    detail::write_indented_value<Layout::generic, Text::in_string>(out, value, depth);
}
// The same with a slot for each long member that `slots` asks for.
template <Record T>
void append_indented_in_string(std::string& out, const T& value, std::size_t depth,
                               Slots<T>& slots) {
    detail::write_indented_record<Layout::generic, Text::in_string>(out, value, depth, &slots);
}
// The line break and indent before an element at `depth` of such a list.
inline void append_indented_line_in_string(std::string& out, std::size_t depth) {
    detail::new_line_in_string(out, depth);
}

}  // namespace kuv::json
