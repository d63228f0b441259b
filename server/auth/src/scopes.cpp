#include "kuv/auth/scopes.hpp"

#include <algorithm>

namespace kuv::auth {

bool is_supported_scope(std::string_view word) {
    return std::ranges::find(kSupportedScopes, word) != kSupportedScopes.end();
}

bool is_wildcard_scope(std::string_view word) {
    return std::ranges::find(kWildcardScopes, word) != kWildcardScopes.end();
}

ScopeSet parse_scope_set(std::string_view text) {
    ScopeSet out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto space = text.find(' ', start);
        auto end = space == std::string_view::npos ? text.size() : space;
        if (end > start) out.emplace(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool has_scope(const ScopeSet& granted, std::string_view needed) {
    return granted.contains(needed) ||
           std::ranges::any_of(kWildcardScopes, [&](auto w) { return granted.contains(w); });
}

}  // namespace kuv::auth
