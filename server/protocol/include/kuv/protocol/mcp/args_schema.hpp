#pragma once
// The JSON Schema (draft 7) of a tool's argument record, from its declaration: an object with
// one property per field, each with its description (a UUID as a string of format "uuid", a
// text as a string, a count as an integer of format "uint" from 0.0, with the member's initial
// value as "default" when the field may be left out) and "required" in ascending name order.
// Built as nlohmann::json, so members are written in byte order of their names.
#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::protocol::mcp {

namespace detail {

template <class T>
inline constexpr bool unsupported_kind = false;

template <class Owner, class F>
nlohmann::json property_schema(const F& field) {
    using M = typename F::member_type;
    nlohmann::json p = {{"description", field.description}};
    if constexpr (std::is_same_v<M, platform::Uuid>) {
        p["type"] = "string";
        p["format"] = "uuid";
    } else if constexpr (std::is_same_v<M, std::string>) {
        p["type"] = "string";
    } else if constexpr (std::is_same_v<M, std::uint64_t>) {
        p["type"] = "integer";
        p["format"] = "uint";
        p["minimum"] = 0.0;
        if (field.has_default) p["default"] = Owner{}.*field.member;
    } else {
        static_assert(unsupported_kind<M>, "no tool argument of this kind");
    }
    return p;
}

}  // namespace detail

// {"properties": {...}, "required": [...], "type": "object"}
template <json::Record T>
nlohmann::json object_schema() {
    nlohmann::json properties = nlohmann::json::object();
    std::vector<std::string> required;
    json::for_each_field(T::describe(), [&](const auto& f, std::size_t) {
        properties[std::string(f.name)] = detail::property_schema<T>(f);
        if (f.required()) required.emplace_back(f.name);
        return true;
    });
    std::sort(required.begin(), required.end());
    return {{"properties", std::move(properties)},
            {"required", std::move(required)},
            {"type", "object"}};
}

// The object schema as a root document: "$schema" and the record's name as "title" besides.
template <json::Record T>
nlohmann::json root_schema() {
    auto schema = object_schema<T>();
    schema["$schema"] = "http://json-schema.org/draft-07/schema#";
    schema["title"] = T::describe().name;
    return schema;
}

}  // namespace kuv::protocol::mcp
