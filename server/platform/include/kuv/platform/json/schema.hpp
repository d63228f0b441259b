#pragma once
// OpenAPI 3.0.3 component schemas built from the same declarations that the readers and the
// writer use. A record is an object schema with one property per field (kept in byte order of
// the names, as nlohmann::json keeps object members) and "required" in field order, left out
// when empty; an enumeration is a string schema with its words under "enum".
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kuv/platform/json/body_reader.hpp"
#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::json {

struct Component {
    std::string name;
    nlohmann::json schema;
};

}  // namespace kuv::json

namespace kuv::json::detail {

// {"$ref": "#/components/schemas/<name>"}
nlohmann::json reference_to(std::string_view name);

// The schema of one kind, before "nullable" and "description".
template <class M>
nlohmann::json kind_schema() {
    using nlohmann::json;
    if constexpr (std::is_same_v<M, std::string>) {
        return {{"type", "string"}};
    } else if constexpr (std::is_same_v<M, platform::Uuid>) {
        return reference_to("Uuid");
    } else if constexpr (std::is_same_v<M, bool>) {
        return {{"type", "boolean"}};
    } else if constexpr (std::is_same_v<M, std::int32_t>) {
        return {{"type", "integer"}, {"format", "int32"}};
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
        return {{"type", "integer"}, {"format", "int64"}};
    } else if constexpr (std::is_same_v<M, std::uint64_t>) {
        return {{"type", "integer"}, {"format", "int64"}, {"minimum", 0.0}};
    } else if constexpr (std::is_same_v<M, double>) {
        return {{"type", "number"}, {"format", "double"}};
    } else if constexpr (std::is_same_v<M, float>) {
        return {{"type", "number"}, {"format", "float"}};
    } else if constexpr (std::is_same_v<M, nlohmann::json>) {
        return json::object();
    } else if constexpr (is_vector_v<M>) {
        return {{"type", "array"}, {"items", kind_schema<typename M::value_type>()}};
    } else if constexpr (Record<M> || Enumeration<M>) {
        return reference_to(name_of<M>());
    } else {
        static_assert(dependent_false<M>, "this kind of field has no schema");
    }
}

template <class F>
nlohmann::json property_schema(const F& field) {
    using M = typename F::member_type;
    constexpr bool optional = is_optional_v<M>;
    using Kind = typename std::conditional_t<optional, M, std::optional<M>>::value_type;
    nlohmann::json schema =
        field.schema_json.empty() ? kind_schema<Kind>() : nlohmann::json::parse(field.schema_json);
    if (optional) {
        // A reference admits no siblings, so a nullable one is wrapped.
        if (schema.contains("$ref")) {
            // Built member by member: a nested braced list of the value it replaces leaks under
            // clang.
            nlohmann::json wrapped = nlohmann::json::object();
            wrapped["allOf"] = nlohmann::json::array();
            wrapped["allOf"].push_back(std::move(schema));
            wrapped["nullable"] = true;
            schema = std::move(wrapped);
        } else {
            schema["nullable"] = true;
        }
    }
    if (!field.description.empty()) schema["description"] = std::string(field.description);
    return schema;
}

}  // namespace kuv::json::detail

namespace kuv::json {

// The pair of component name and schema of a record or an enumeration.
template <class T>
Component component_schema() {
    using nlohmann::json;
    if constexpr (Record<T>) {
        static constexpr auto description = T::describe();
        json properties = json::object();
        json required = json::array();
        for_each_field(description, [&](const auto& f, std::size_t) {
            properties[std::string(f.name)] = detail::property_schema(f);
            if (f.required()) required.push_back(std::string(f.name));
            return true;
        });
        json schema = {{"type", "object"}, {"properties", std::move(properties)}};
        if (!required.empty()) schema["required"] = std::move(required);
        return {std::string(description.name), std::move(schema)};
    } else {
        static_assert(Enumeration<T>, "a component is a record or an enumeration");
        static constexpr auto description = describe(T{});
        json words = json::array();
        for (const auto& w : description.words) words.push_back(std::string(w.text));
        json schema = {{"type", "string"}, {"enum", std::move(words)}};
        if (!description.description.empty())
            schema["description"] = std::string(description.description);
        return {std::string(description.name), std::move(schema)};
    }
}

}  // namespace kuv::json
