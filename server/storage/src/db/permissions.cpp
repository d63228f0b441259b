/*
 * Maps permission words to ordered levels and back, so that a held word can be tested against a
 * needed one; words match exactly, case included.
 */
#include "kuv/storage/db/permissions.hpp"

namespace kuv::storage {

std::optional<PermissionLevel> parse_permission_level(std::string_view word) {
    if (word == "read") return PermissionLevel::Read;
    if (word == "write") return PermissionLevel::Write;
    if (word == "delete") return PermissionLevel::Delete;
    return std::nullopt;
}

std::string_view permission_word(PermissionLevel level) {
    switch (level) {
        case PermissionLevel::Write:
            return "write";
        case PermissionLevel::Delete:
            return "delete";
        case PermissionLevel::None:
            return kNoPermission;
        case PermissionLevel::Read:
            break;
    }
    return "read";
}

// False when either word does not parse, so an unknown need is not met by any held word. Otherwise
// the enumerators' order decides: "write" against "read" asks whether Write >= Read.
bool permission_covers(std::string_view held, std::string_view needed) {
    auto h = parse_permission_level(held);
    auto n = parse_permission_level(needed);
    return h && n && *h >= *n;
}

}  // namespace kuv::storage
