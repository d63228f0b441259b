/*
 * Turns JSON text into described C++ values by mutual recursion over their types. read_value picks
 * the reader call or the helper from the member's type at compile time; records go to read_record,
 * vectors to read_sequence, and both come back to read_value for each field or element. All of
 * them share the one JsonReader, which carries the position and the path, so each pushed path step
 * is popped before an error is returned. The first failure ends the whole read and leaves in the
 * output what was already filled.
 */
#pragma once
// Reads a described record (or a list of them) from JSON with a JsonReader, by the rules every
// request record shares: an object member by member (unknown keys passed over, a repeated
// field refused before its second value, the first missing required field named), or an array
// holding the fields by position; null and absence are the same for an optional field.
#include <string>

#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/json/json_reader.hpp"

namespace kuv::json::detail {

// Depends on T so that the static_assert using it fires only when read_value is instantiated for
// an unsupported type.
template <class T>
inline constexpr bool dependent_false = false;

// Declared ahead because the record and list helpers below call it and it calls them.
template <class T>
Status read_value(JsonReader& reader, T& out);

// Gives D::size for an unknown key: with four fields, the third one's name gives 2 and a stranger
// gives 4.
template <class D>
std::size_t field_index(const D& description, std::string_view key) {
    std::size_t found = D::size;
    for_each_field(description, [&](const auto& f, std::size_t i) {
        if (f.name != key) return true;
        found = i;
        return false;
    });
    return found;
}

// Bridges a run-time index to a member whose type is known only at compile time: the lambda is
// compiled for every field but reads just the one at `index`. The index must be below D::size,
// otherwise nothing is consumed and success is returned.
template <class T, class D>
Status read_field(JsonReader& reader, T& out, const D& description, std::size_t index) {
    Status status;
    for_each_field(description, [&](const auto& f, std::size_t i) {
        if (i != index) return true;
        status = read_value(reader, out.*f.member);
        return false;
    });
    return status;
}

template <class T, class D>
Status read_members(JsonReader& reader, T& out, const D& description) {
    std::array<bool, D::size> seen{};
    bool first = true;
    std::string key;
    while (true) {
        auto more = reader.next_key(first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        std::size_t index = field_index(description, key);
        if (index < D::size) {
            // Checked before the colon is consumed, so the first value stays in place and the
            // second is not parsed.
            if (seen[index])
                return std::unexpected(reader.record_error('}', "duplicate field `" + key + "`"));
            seen[index] = true;
        }
        reader.push_key(key);
        Status status = reader.colon();
        if (status)
            status =
                index < D::size ? read_field(reader, out, description, index) : reader.skip_value();
        // Popped before the status is looked at, so the path stays balanced on failure too.
        reader.pop_path();
        if (!status) return status;
    }
    // Fields that are optional, defaulted or left out when false may be missing and keep the
    // member's initial value. The closing brace is still unread here and is consumed only once
    // this check passes.
    Status missing;
    for_each_field(description, [&](const auto& f, std::size_t i) {
        if (seen[i] || !f.required()) return true;
        missing = std::unexpected(
            reader.record_error('}', "missing field `" + std::string(f.name) + "`"));
        return false;
    });
    if (!missing) return missing;
    reader.bump();  // the closing brace
    return {};
}

// Position decides the field, so every field needs an element, even an optional or defaulted one,
// where null can stand for an absent optional.
template <class T, class D>
Status read_positional(JsonReader& reader, T& out, const D& description) {
    Status status;
    bool first = true;
    for_each_field(description, [&](const auto& f, std::size_t i) {
        auto more = reader.next_element(first);
        if (!more) {
            status = std::unexpected(more.error());
        } else if (!*more) {
            // With three fields and the array [1,2], the third call finds no element at i = 2 and
            // reports "invalid length 2", expecting 3 elements.
            std::string expected = "struct " + std::string(description.name) + " with " +
                                   std::to_string(D::size) +
                                   (D::size == 1 ? " element" : " elements");
            status = std::unexpected(reader.record_error(
                ']', "invalid length " + std::to_string(i) + ", expected " + expected));
        } else {
            reader.push_index(i);
            status = read_value(reader, out.*f.member);
            reader.pop_path();
        }
        return status.has_value();
    });
    if (!status) return status;
    return reader.end_positional();
}

template <Record T>
Status read_record(JsonReader& reader, T& out) {
    static constexpr auto description = T::describe();
    auto open = reader.begin_record(description.name);
    if (!open) return std::unexpected(open.error());
    if (*open == '{') return read_members(reader, out, description);
    return read_positional(reader, out, description);
}

// Appends to `out` without clearing it, so elements already there stay in front.
template <class V>
Status read_sequence(JsonReader& reader, V& out) {
    if (auto s = reader.begin_sequence(); !s) return s;
    bool first = true;
    for (std::size_t i = 0;; ++i) {
        auto more = reader.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        typename V::value_type element{};
        reader.push_index(i);
        Status status = read_value(reader, element);
        reader.pop_path();
        if (!status) return status;
        out.push_back(std::move(element));
    }
    reader.bump();  // the closing bracket
    return {};
}

template <class T>
Status read_value(JsonReader& reader, T& out) {
    // Assigns only on success; a failed scalar read leaves `out` as it was.
    auto take = [&](auto value) -> Status {
        if (!value) return std::unexpected(value.error());
        out = std::move(*value);
        return {};
    };
    if constexpr (std::is_same_v<T, std::string>) {
        return take(reader.text());
    } else if constexpr (std::is_same_v<T, platform::Uuid>) {
        return take(reader.uuid());
    } else if constexpr (std::is_same_v<T, bool>) {
        return take(reader.boolean());
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return take(reader.i32());
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return take(reader.i64());
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return take(reader.u64());
    } else if constexpr (std::is_same_v<T, double>) {
        return take(reader.f64());
    } else if constexpr (std::is_same_v<T, float>) {
        return take(reader.f32());
    } else if constexpr (is_optional_v<T>) {
        // Null is tried first; only when it is not there is the inner type read, into a temporary,
        // so a failure leaves the optional untouched.
        auto null = reader.null();
        if (!null) return std::unexpected(null.error());
        if (*null) {
            out.reset();
            return {};
        }
        typename T::value_type value{};
        if (auto s = read_value(reader, value); !s) return s;
        out = std::move(value);
        return {};
    } else if constexpr (is_vector_v<T>) {
        return read_sequence(reader, out);
    } else if constexpr (Record<T>) {
        return read_record(reader, out);
    } else {
        static_assert(dependent_false<T>, "this kind of field is not read from JSON");
    }
}

}  // namespace kuv::json::detail
