#pragma once
// Reads a tool's argument record from the text of a call's "arguments" object: members visited
// in ascending order of their names, a repeated name read at its last value, other names passed
// over without a look at their values, the first value that does not fit ending the read with
// its message; then the first required field that did not occur, in field order, is named.
// Messages are bare: "missing field `id`", "invalid type: integer `5`, expected a formatted UUID
// string", "UUID parsing failed: ...". Text that is not an object reads as an empty object.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kuv/platform/json/body_reader.hpp"
#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/json/json_reader.hpp"

namespace kuv::protocol::mcp {

template <json::Record T>
std::expected<T, std::string> read_args(std::string_view arguments) {
    static constexpr auto description = T::describe();
    static constexpr auto names = json::field_names<T>();
    static constexpr auto by_name = json::fields_by_name<T>();
    constexpr json::ReaderOptions bare{.bare_messages = true};

    std::array<std::optional<std::string_view>, names.size()> values{};
    json::JsonReader reader(arguments, bare);
    if (auto read = reader.members(names, values);
        !read && read.error().category == json::ErrorCategory::Syntax)
        return std::unexpected(std::move(read.error().message));

    T out{};
    std::string failure;
    auto read_field = [&]<std::size_t K>() {
        if (!values[K]) return true;
        json::JsonReader value(*values[K], bare);
        auto status = json::detail::read_value(value, out.*std::get<K>(description.fields).member);
        if (status) return true;
        failure = std::move(status.error().message);
        return false;
    };
    bool read_all = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (read_field.template operator()<by_name[I]>() && ...);
    }
    (std::make_index_sequence<names.size()>{});
    if (!read_all) return std::unexpected(std::move(failure));

    json::for_each_field(description, [&](const auto& f, std::size_t i) {
        if (values[i] || !f.required()) return true;
        failure = "missing field `" + std::string(f.name) + "`";
        return false;
    });
    if (!failure.empty()) return std::unexpected(std::move(failure));
    return out;
}

}  // namespace kuv::protocol::mcp
