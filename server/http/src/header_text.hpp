#pragma once
// The white space around the pieces of a header value: optional white space (OWS) is spaces and
// horizontal tabs, which a field's parts may have around them and which are no part of them.
#include <string_view>

namespace kuv::http::detail {

constexpr bool is_ows(char c) {
    return c == ' ' || c == '\t';
}

// `text` without the OWS before and after it.
constexpr std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace kuv::http::detail
