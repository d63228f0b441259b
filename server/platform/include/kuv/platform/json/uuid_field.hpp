#pragma once
// The UUID text forms that request and query records accept: hyphenated (36 characters),
// 32 bare hexadecimal digits, hyphenated in braces (38) and hyphenated behind "urn:uuid:" (45),
// hexadecimal digits in either letter case, with the reason when a text is none of them (the
// reader messages need it). Stored UUIDs keep using the strict Uuid::parse.
#include <expected>
#include <string>
#include <string_view>

#include "kuv/platform/uuid.hpp"

namespace kuv::json {

// On failure gives the reason, e.g. "invalid character: found `g` at 1"; readers put
// "UUID parsing failed: " in front.
std::expected<platform::Uuid, std::string> parse_uuid_field(std::string_view text);

}  // namespace kuv::json
