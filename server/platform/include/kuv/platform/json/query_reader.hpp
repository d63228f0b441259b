#pragma once
// Reads a described record from a URL query text, decoded as an HTML form
// (application/x-www-form-urlencoded). Keys select fields by exact name, others are passed
// over; a repeated field is refused before its value is converted; the first missing required
// field in field order is named. Failures are bare messages: no position, no path.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kuv/platform/json/body_reader.hpp"
#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::json::detail {

// The key and value pairs in order: "&" separates pairs (empty ones dropped), the first "="
// splits a pair, "+" stands for a space and "%" with two hexadecimal digits for a byte; bytes
// that are not UTF-8 become U+FFFD.
std::vector<std::pair<std::string, std::string>> decode_form(std::string_view text);

// Conversions of one value by kind; each gives the failure message, if any. Integers are
// decimal with an optional sign ("+" always, "-" for signed kinds).
std::optional<std::string> convert(std::string_view text, std::string& out);
std::optional<std::string> convert(std::string_view text, platform::Uuid& out);
std::optional<std::string> convert(std::string_view text, std::int32_t& out);
std::optional<std::string> convert(std::string_view text, std::int64_t& out);
std::optional<std::string> convert(std::string_view text, std::uint64_t& out);

template <class T>
std::optional<std::string> convert_value(std::string_view text, T& out) {
    if constexpr (is_optional_v<T>) {
        typename T::value_type value{};
        if (auto failure = convert_value(text, value)) return failure;
        out = std::move(value);
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, platform::Uuid> ||
                         std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> ||
                         std::is_same_v<T, std::uint64_t>) {
        return convert(text, out);
    } else {
        static_assert(dependent_false<T>, "this kind of field is not read from a query");
    }
}

template <Record T>
std::expected<T, std::string> read_query_record(std::string_view query) {
    static constexpr auto description = T::describe();
    using D = std::remove_cvref_t<decltype(description)>;
    T out{};
    std::array<bool, D::size> seen{};
    for (const auto& [key, value] : decode_form(query)) {
        std::size_t index = field_index(description, key);
        if (index == D::size) continue;
        if (seen[index]) return std::unexpected("duplicate field `" + key + "`");
        seen[index] = true;
        std::optional<std::string> failure;
        for_each_field(description, [&](const auto& f, std::size_t i) {
            if (i != index) return true;
            failure = convert_value(value, out.*f.member);
            return false;
        });
        if (failure) return std::unexpected(std::move(*failure));
    }
    std::optional<std::string> missing;
    for_each_field(description, [&](const auto& f, std::size_t i) {
        if (seen[i] || !f.required()) return true;
        missing = "missing field `" + std::string(f.name) + "`";
        return false;
    });
    if (missing) return std::unexpected(std::move(*missing));
    return out;
}

}  // namespace kuv::json::detail
