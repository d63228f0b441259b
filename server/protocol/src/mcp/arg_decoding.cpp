/*
 * Decodes a tool call's arguments against a table of members and builds the JSON Schema from the
 * same kind of table. decode_members sends each known member through decode_member, which checks
 * it by kind and words the error, and then deals with the members that did not occur. Limit is the
 * one kind that may be left out, a rule that decode_members and record_schema each carry and must
 * keep in step.
 */
#include "mcp/arg_decoding.hpp"

#include <algorithm>

#include "kuv/platform/json/number_text.hpp"
#include "kuv/platform/json/uuid_field.hpp"

namespace kuv::protocol::mcp::detail {
namespace {

using nlohmann::json;

// Escapes only quotes and backslashes, so a"b becomes "a\"b"; control characters go through as
// they are.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// How the messages name a value that was given.
std::string found(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_float:
            return "floating point `" + ::kuv::json::format_f64(v.get<double>()) + "`";
        case json::value_t::string:
            return "string " + quoted(v.get<std::string>());
        case json::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

// For example, true given for a text member reads "invalid type: boolean `true`, expected a
// string".
std::string invalid_type(const json& v, std::string_view what) {
    return "invalid type: " + found(v) + ", expected " + std::string(what);
}

constexpr std::string_view kLimitType = "u64";

std::expected<MemberValue, std::string> decode_member(const json& v, MemberKind kind) {
    switch (kind) {
        case MemberKind::Uuid: {
            if (!v.is_string()) return std::unexpected(invalid_type(v, "a formatted UUID string"));
            // get_ref borrows the string without copying it and throws on any other type, so the
            // is_string check has to come first.
            auto id = kuv::json::parse_uuid_field(v.get_ref<const std::string&>());
            if (!id) return std::unexpected("UUID parsing failed: " + id.error());
            return *id;
        }
        case MemberKind::Text:
            if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
            return v.get<std::string>();
        case MemberKind::Limit:
            // Tested first because is_number_integer also holds for unsigned values, and a count
            // above the signed 64-bit maximum would turn negative in the signed read below.
            if (v.is_number_unsigned()) return v.get<std::uint64_t>();
            // Values built in code rather than parsed hold small counts as signed integers.
            if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
                return static_cast<std::uint64_t>(v.get<std::int64_t>());
            // Only negative integers get here. -3 is the right type but out of range, hence
            // "invalid value"; 2.5 or a string falls through to "invalid type".
            if (v.is_number_integer()) {
                return std::unexpected("invalid value: " + found(v) + ", expected " +
                                       std::string(kLimitType));
            }
            return std::unexpected(invalid_type(v, kLimitType));
    }
    // Each kind returns above, so this is reached only by a value outside the enumeration.
    return std::unexpected(std::string("unreachable member kind"));
}

}  // namespace

std::expected<std::vector<MemberValue>, std::string> decode_members(
    const json& args, std::span<const MemberSpec> specs) {
    // Every slot starts as monostate, which the last loop takes to mean that the member did not
    // occur.
    std::vector<MemberValue> values(specs.size());
    // Arguments that are not an object count as empty, so a required member is then reported as
    // missing.
    if (args.is_object()) {
        // nlohmann::json keeps object members in ascending name order.
        for (auto it = args.begin(); it != args.end(); ++it) {
            auto spec = std::find_if(specs.begin(), specs.end(),
                                     [&](const MemberSpec& s) { return s.name == it.key(); });
            if (spec == specs.end()) continue;
            auto value = decode_member(it.value(), spec->kind);
            // A bad value wins over a missing one: {"limit": -1} without a query is answered about
            // limit.
            if (!value) return std::unexpected(std::move(value.error()));
            // The position in the table picks the slot, so callers can index by table order
            // whatever the order of the arguments.
            values[static_cast<std::size_t>(spec - specs.begin())] = std::move(*value);
        }
    }
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (!std::holds_alternative<std::monostate>(values[i])) continue;
        if (specs[i].kind == MemberKind::Limit) {
            // The braces' type selects the variant's uint64_t alternative, which callers ask for.
            // record_schema advertises the same 20.
            values[i] = std::uint64_t{20};
            continue;
        }
        // A member given as null never gets this far; it has already failed as an invalid type.
        return std::unexpected("missing field `" + std::string(specs[i].name) + "`");
    }
    return values;
}

json record_schema(std::string_view title, std::span<const MemberSpec> specs) {
    json properties = json::object();
    std::vector<std::string> required;
    for (const auto& s : specs) {
        json p = {{"description", s.description}};
        switch (s.kind) {
            case MemberKind::Uuid:
                p["type"] = "string";
                p["format"] = "uuid";
                break;
            case MemberKind::Text:
                p["type"] = "string";
                break;
            case MemberKind::Limit:
                p["type"] = "integer";
                p["format"] = "uint";
                // Written as a floating-point value, so it is serialised as 0.0 and not 0.
                p["minimum"] = 0.0;
                p["default"] = 20;
                break;
        }
        if (s.kind != MemberKind::Limit) required.emplace_back(s.name);
        properties[std::string(s.name)] = std::move(p);
    }
    // Arrays keep insertion order, unlike the object's members, so the names need sorting here.
    std::sort(required.begin(), required.end());
    return {{"$schema", "http://json-schema.org/draft-07/schema#"},
            {"properties", std::move(properties)},
            {"required", std::move(required)},
            {"title", title},
            {"type", "object"}};
}

}  // namespace kuv::protocol::mcp::detail
