/*
 * Turns the text that names a share's recipient into an identity id: UUID text is answered without
 * a query, and only other text costs a lookup by name, whose failure is passed on.
 */
#include "ops/share_target.hpp"

#include "kuv/platform/uuid_text.hpp"
#include "kuv/storage/db/identity.hpp"

namespace kuv::api::ops {

ApiResult<std::optional<std::string>> resolve_share_target(storage::Connection& conn,
                                                           std::string_view target) {
    if (auto id = platform::parse_uuid_text(target)) return id->to_string();
    auto found = storage::find_identity_by_name(conn, target);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::nullopt;
    return std::move((*found)->id);
}

}  // namespace kuv::api::ops
