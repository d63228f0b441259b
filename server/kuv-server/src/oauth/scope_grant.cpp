/*
 * Splits scope strings into words and cuts a requested list down to what a client's registration
 * allows. scope_words is the one splitter, used for the stored scope and the requested one alike,
 * so both are compared under the same rules. scope_refused expects the list that granted_scope
 * made from the same request, and join_scope turns such a list back into text.
 */
#include "oauth/scope_grant.hpp"

#include <algorithm>

#include "kuv/auth/scopes.hpp"
#include "kuv/platform/utf8.hpp"

namespace kuv::server::oauth {
namespace {

// The code points of Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Reads `length` bytes from `i` without a bounds check, so `length` must be what utf8_sequence
// reported for that position. E3 80 80 with length 3 gives 3 << 12 = 0x3000, a white space.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t length) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    switch (length) {
        case 1:
            return byte(0);
        case 2:
            return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3:
            return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                   (byte(3) & 0x3F);
    }
}

}  // namespace

std::vector<std::string> scope_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t bad = 0;
        std::size_t length = platform::utf8_sequence(text, i, bad);
        if (length == 0) {  // not UTF-8: part of a word, never a separator
            word.append(text.substr(i, bad));
            i += bad;
            continue;
        }
        if (is_white_space(decode_at(text, i, length))) {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // begins.
            word.clear();
        } else {
            word.append(text.substr(i, length));
        }
        i += length;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::vector<std::string> granted_scope(const storage::OAuthClient& client,
                                       std::string_view requested) {
    std::vector<std::string> registered;
    for (auto& word : scope_words(client.scope))
        if (word == auth::kAllScopes || auth::is_supported_scope(word))
            registered.push_back(std::move(word));
    // With "notes:read notes:write" registered and supported, a request for "notes:write *
    // notes:write" gives "notes:write notes:read": the wildcard adds only the missing word, and
    // the repeat adds nothing.
    std::vector<std::string> granted;
    auto grant = [&](const std::string& word) {
        if (std::ranges::find(granted, word) == granted.end()) granted.push_back(word);
    };
    for (const auto& word : scope_words(requested)) {
        if (auth::is_wildcard_scope(word)) {
            // It stands for every scope, so for every word the registration offers.
            for (const auto& r : registered) grant(r);
        } else if (std::ranges::find(registered, word) != registered.end()) {
            grant(word);
        }
    }
    return granted;
}

bool scope_refused(std::string_view requested, const std::vector<std::string>& granted) {
    // The request is split again to tell "nothing asked" from "nothing allowed": "" or "  " is not
    // refused, while a lone unregistered word is.
    return granted.empty() && !scope_words(requested).empty();
}

std::string join_scope(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

}  // namespace kuv::server::oauth
