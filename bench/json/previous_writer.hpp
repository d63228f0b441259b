/*
 * Writes records, vectors, optionals and scalars as compact JSON, choosing the branch from the C++
 * type at compile time. The entry point starts an empty string and passes it to the value writer,
 * which hands described types to the record writer; that one calls the value writer again for the
 * fields it keeps. The nesting of calls so follows the nesting of the data, and every level
 * appends to the same string.
 */
#pragma once
// The record writer and time formatter as they were before runs of plain characters, the ASCII
// word check and the hand-made time text: the floor the benchmark compares with. Only the kinds
// the note list answer uses are kept.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/time.hpp"

namespace previous {

std::string format_rfc3339(kuv::platform::Timestamp t);
bool is_valid_utf8(std::string_view text);
void write_string(std::string& out, std::string_view text);
void write_integer(std::string& out, std::int64_t value);

// Declared before the record writer, which calls it for members: for a std::string or a number,
// argument-dependent lookup would not find a later declaration in this namespace.
template <class T>
void write_value(std::string& out, const T& value);

template <kuv::json::Record T>
void write_record(std::string& out, const T& value) {
    static constexpr auto description = T::describe();
    out.push_back('{');
    bool first = true;
    kuv::json::for_each_field(description, [&](const auto& f, std::size_t) {
        const auto& member = value.*f.member;
        using M = std::remove_cvref_t<decltype(member)>;
        if constexpr (kuv::json::is_optional_v<M>) {
            // An absent optional without this flag is still written, as null.
            if (!member && f.omit_when_absent) return true;
        }
        if constexpr (std::is_same_v<M, bool>) {
            if (!member && f.omit_when_false) return true;
        }
        if (!first) out.push_back(',');
        // Cleared once a field is really written, not once one is visited, so omitted leading
        // fields leave no stray comma.
        first = false;
        write_string(out, f.name);
        out.push_back(':');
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
    } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
        write_integer(out, static_cast<std::int64_t>(value));
    } else if constexpr (kuv::json::is_optional_v<T>) {
        // The inner value goes through the same choice of branch, so an optional string is quoted
        // and escaped like a plain one.
        if (value)
            write_value(out, *value);
        else
            out += "null";
    } else if constexpr (kuv::json::is_vector_v<T>) {
        out.push_back('[');
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) out.push_back(',');
            write_value(out, value[i]);
        }
        out.push_back(']');
    } else {
        // A type that fits no branch above and is not a record stops the build here instead of
        // being written wrongly.
        static_assert(kuv::json::Record<T>, "kind not kept in the previous writer");
        write_record(out, value);
    }
}

template <class T>
std::string write(const T& value) {
    std::string out;
    write_value(out, value);
    return out;
}

}  // namespace previous
