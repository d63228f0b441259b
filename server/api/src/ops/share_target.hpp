#pragma once
// Who a share names: a `target` that reads as a UUID (any of its four text forms) is that id in
// canonical text, never looked up, so a share can name an identity not known here; any other
// text is a friendly name, matched with ASCII letters folded. Private to the sharing operations.
#include <optional>
#include <string>
#include <string_view>

#include "kuv/api/api_error.hpp"
#include "kuv/storage/connection.hpp"

namespace kuv::api::ops {

// The recipient id, or none when the text is a friendly name that no identity has.
ApiResult<std::optional<std::string>> resolve_share_target(storage::Connection& conn,
                                                           std::string_view target);

}  // namespace kuv::api::ops
