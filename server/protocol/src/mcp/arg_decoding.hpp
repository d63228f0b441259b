#pragma once
// The one reader behind every tool argument record: a member table, visited in the arguments'
// own (ascending) name order, with the decoding messages the tool-call answers carry.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kuv/platform/uuid.hpp"

namespace kuv::protocol::mcp::detail {

enum class MemberKind { Uuid, Text, Limit };

struct MemberSpec {
    std::string_view name;
    MemberKind kind;
    std::string_view description;
};

using MemberValue = std::variant<std::monostate, platform::Uuid, std::string, std::uint64_t>;

// One value per declared member, in declaration order; a Limit that did not occur holds its
// default 20.
std::expected<std::vector<MemberValue>, std::string> decode_members(
    const nlohmann::json& args, std::span<const MemberSpec> specs);

// The root draft-07 schema of a record with these members.
nlohmann::json record_schema(std::string_view title, std::span<const MemberSpec> specs);

}  // namespace kuv::protocol::mcp::detail
