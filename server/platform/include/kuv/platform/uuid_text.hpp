#pragma once
// Reading UUIDs that arrive from outside (paths, bodies, tokens, tool arguments). Four forms are
// accepted, with hexadecimal digits of either case: 36-character hyphenated, 32 plain digits, the
// hyphenated form in braces, and the hyphenated form behind "urn:uuid:". Stored and written ids
// always use `Uuid::to_string`.
#include <optional>
#include <string_view>

#include "kuv/platform/uuid.hpp"

namespace kuv::platform {

std::optional<Uuid> parse_uuid_text(std::string_view text);

}  // namespace kuv::platform
