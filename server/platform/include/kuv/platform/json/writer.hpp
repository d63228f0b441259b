#pragma once
// Compact JSON output of response records and of generic values. Records write their members
// in field order (an absent optional member left out or written null, per field; a boolean
// marked so left out while false); generic objects write members in ascending byte order of
// their names. Text is UTF-8 with only the quote, the backslash and control characters escaped
// (\b \t \n \f \r, the rest \u00xx); floats use the notation of number_text.hpp, non-finite
// ones are null. Writing cannot fail.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::json {

std::string write_json(const nlohmann::json& value);

}  // namespace kuv::json

namespace kuv::json::detail {

void write_json(std::string& out, const nlohmann::json& value);
void write_string(std::string& out, std::string_view text);
void write_f64(std::string& out, double value);
void write_f32(std::string& out, float value);
void write_integer(std::string& out, std::int64_t value);
void write_integer(std::string& out, std::uint64_t value);
void reserve_like_first(std::string& out, std::size_t first_size, std::size_t count);

template <class T>
inline constexpr bool dependent_false_write = false;

template <class T>
void write_value(std::string& out, const T& value);

template <Record T>
void write_record(std::string& out, const T& value) {
    static constexpr auto description = T::describe();
    out.push_back('{');
    bool first = true;
    for_each_field(description, [&](const auto& f, std::size_t) {
        const auto& member = value.*f.member;
        using M = std::remove_cvref_t<decltype(member)>;
        if constexpr (is_optional_v<M>) {
            if (!member && f.omit_when_absent) return true;
        }
        if constexpr (std::is_same_v<M, bool>) {
            if (!member && f.omit_when_false) return true;
        }
        if (!first) out.push_back(',');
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
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        write_integer(out, value);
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

}  // namespace kuv::json::detail
