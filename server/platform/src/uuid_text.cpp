#include "kuv/platform/uuid_text.hpp"

#include "kuv/platform/json/uuid_field.hpp"

namespace kuv::platform {

// One reader of the outside forms serves everyone; this one drops the reason.
std::optional<Uuid> parse_uuid_text(std::string_view text) {
    auto u = json::parse_uuid_field(text);
    if (!u) return std::nullopt;
    return *u;
}

}  // namespace kuv::platform
