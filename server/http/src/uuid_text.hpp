#pragma once
// UUID text in the forms clients may send (hyphenated, 32 digits, in braces, behind "urn:uuid:"),
// with the reason a text is refused ("invalid character: found `g` at 1", ...).
#include <expected>
#include <string>
#include <string_view>

#include "kuv/platform/uuid.hpp"

namespace kuv::http::detail {

std::expected<platform::Uuid, std::string> parse_uuid_text(std::string_view text);

}  // namespace kuv::http::detail
