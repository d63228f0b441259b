#pragma once
// Permission levels on notes and blocks: "read" < "write" < "delete", a held level covering every
// lower one. Words are compared byte for byte: a different letter case or a surrounding space is
// no level. "none", the effective permission when nothing grants access, is no level either and
// covers nothing. Pure functions, safe from any thread.
#include <optional>
#include <string_view>

namespace kuv::storage {

// In rising order; None is what nothing grants, and is never parsed from a word.
enum class PermissionLevel { None, Read, Write, Delete };

// The word of PermissionLevel::None.
inline constexpr std::string_view kNoPermission = "none";

// "read", "write" or "delete" exactly; any other text (also "none") gives nothing.
std::optional<PermissionLevel> parse_permission_level(std::string_view word);
std::string_view permission_word(PermissionLevel level);

// Whether the held word satisfies the needed one; any word that is not a level, on either side,
// gives false.
bool permission_covers(std::string_view held, std::string_view needed);

}  // namespace kuv::storage
