/*
 * Gives tool errors their display text and turns string arguments into bytes or ids, a bad one
 * becoming an invalid-argument error.
 */
#include "kuv/mcp/error.hpp"

#include "kuv/platform/encoding.hpp"
#include "kuv/platform/json/uuid_field.hpp"

namespace kuv::mcp {

std::string McpError::display() const {
    switch (kind_) {
        case Kind::Unauthorized:
            return "unauthorized: " + message_;
        case Kind::MissingScope:
            return "missing scope: " + message_;
        case Kind::NotFound:
            return "not found: " + message_;
        case Kind::InvalidArgument:
            return "invalid argument: " + message_;
        // Leaves the switch without a prefix, so the message is shown bare.
        case Kind::Other:
            break;
    }
    return message_;
}

std::expected<platform::Bytes, std::string> decode_base64(std::string_view text) {
    auto bytes = platform::base64_decode(text);
    if (!bytes) return std::unexpected(std::string("invalid base64 char"));
    return std::move(*bytes);
}

// Wraps decode_base64's plain text as an argument error, which display() then shows as "invalid
// argument: invalid base64 char".
McpResult<platform::Bytes> base64_arg(std::string_view text) {
    auto bytes = decode_base64(text);
    if (!bytes) return std::unexpected(McpError::invalid_argument(std::move(bytes.error())));
    return std::move(*bytes);
}

McpResult<platform::Uuid> parse_uuid_arg(std::string_view text) {
    auto id = json::parse_uuid_field(text);
    if (!id)
        return std::unexpected(McpError::invalid_argument("invalid UUID: " + std::string(text)));
    return *id;
}

// For tools that take no arguments: input_schema picks it when an adapter has no argument record.
nlohmann::json empty_object_schema() {
    return {{"properties", nlohmann::json::object()}, {"type", "object"}};
}

}  // namespace kuv::mcp
