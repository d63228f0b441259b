#pragma once
// Friendly names as identities choose them: stored without leading and trailing white space
// (the Unicode White_Space property), 1 to 40 code points long. Uniqueness is the database's
// LOWER comparison, which folds ASCII letters only (see storage::find_identity_by_name).
#include <cstddef>
#include <string>
#include <string_view>

#include "kuv/api/api_error.hpp"

namespace kuv::api::ops {

inline constexpr std::size_t kMaxFriendlyNameCodePoints = 40;

// The text without its leading and trailing White_Space code points; inner ones stay. Bytes
// that are not UTF-8 are no white space.
std::string_view trim_white_space(std::string_view text);

// Code points of UTF-8 text; each byte of an ill-formed part counts as one.
std::size_t code_point_count(std::string_view text);

// The name as it is stored, or BadRequest "friendly_name must be 1–40 characters".
ApiResult<std::string> checked_friendly_name(std::string_view typed);

}  // namespace kuv::api::ops
