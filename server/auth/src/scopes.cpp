#include "kuv/auth/scopes.hpp"

#include <algorithm>

namespace kuv::auth {

bool is_supported_scope(std::string_view word) {
    return std::ranges::find(kSupportedScopes, word) != kSupportedScopes.end();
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
    return granted.contains(needed) || granted.contains(kAllScopes) || granted.contains(kMcpScope);
}

}  // namespace kuv::auth
