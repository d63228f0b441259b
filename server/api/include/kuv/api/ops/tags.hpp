#pragma once
// Tags: the caller's named labels with an optional colour, and the blocks that link to a tag
// name (whoever owns them) in notes the caller may read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/records/tags.hpp"
#include "kuv/api/state.hpp"

namespace kuv::api::ops {

// By name in byte order.
ApiResult<std::vector<TagDto>> list_tags(const AppState& state, const Caller& caller);
// Creates the tag or replaces its colour (none clears it); the first creation time stays.
ApiResult<void> put_tag(const AppState& state, const Caller& caller, std::string_view name,
                        const std::optional<std::string>& color);
// Block ids as text, in no defined order.
ApiResult<std::vector<std::string>> list_tag_blocks(const AppState& state, const Caller& caller,
                                                    std::string_view name);

}  // namespace kuv::api::ops
