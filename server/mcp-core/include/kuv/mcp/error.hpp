#pragma once
// The error of the MCP layer and the small checks that tools, resources and operations share.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kuv/platform/bytes.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::mcp {

class McpError {
  public:
    enum class Kind { Unauthorized, MissingScope, NotFound, InvalidArgument, Other };

    static McpError unauthorized(std::string reason) {
        return {Kind::Unauthorized, std::move(reason)};
    }
    static McpError missing_scope(std::string scope) {
        return {Kind::MissingScope, std::move(scope)};
    }
    static McpError not_found(std::string message) { return {Kind::NotFound, std::move(message)}; }
    static McpError invalid_argument(std::string message) {
        return {Kind::InvalidArgument, std::move(message)};
    }
    // A database error's text or a fixed message, shown as it is.
    static McpError other(std::string text) { return {Kind::Other, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // "unauthorized: {}", "missing scope: {}", "not found: {}", "invalid argument: {}", or the
    // wrapped text alone.
    std::string display() const;

  private:
    McpError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
    Kind kind_;
    std::string message_;
};

template <class T>
using McpResult = std::expected<T, McpError>;

// Standard Base64 with padding, read strictly (any other text refused as "invalid base64 char").
std::expected<platform::Bytes, std::string> decode_base64(std::string_view text);
// A tool argument in Base64, the one check of every such argument: "invalid argument: invalid
// base64 char" otherwise. The tool refuses it before its operation reads anything.
McpResult<platform::Bytes> base64_arg(std::string_view text);

// The four UUID text forms; "invalid UUID: {}" with the text as received otherwise.
McpResult<platform::Uuid> parse_uuid_arg(std::string_view text);

// {"properties": {}, "type": "object"}
nlohmann::json empty_object_schema();

}  // namespace kuv::mcp
