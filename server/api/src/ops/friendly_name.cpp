#include "kuv/api/ops/friendly_name.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "kuv/platform/utf8.hpp"

namespace kuv::api::ops {
namespace {

// Every code point with the White_Space property (Unicode PropList.txt); the list is closed
// and has not changed since Unicode 6.3.
constexpr std::array<char32_t, 25> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool is_white_space(char32_t c) {
    return std::binary_search(kWhiteSpace.begin(), kWhiteSpace.end(), c);
}

// The code point of the well-formed sequence of `length` bytes at text[i].
char32_t decode(std::string_view text, std::size_t i, std::size_t length) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    switch (length) {
        case 1:
            return b(0);
        case 2:
            return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3:
            return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default:
            return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
                   (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    // Walk forward once, remembering where the last code point that is not white space ends.
    std::optional<std::size_t> begin;
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t bad = 0;
        std::size_t length = platform::utf8_sequence(text, i, bad);
        bool space = length != 0 && is_white_space(decode(text, i, length));
        std::size_t step = length != 0 ? length : bad;
        if (!space) {
            if (!begin) begin = i;
            end = i + step;
        }
        i += step;
    }
    if (!begin) return text.substr(text.size());
    return text.substr(*begin, end - *begin);
}

std::size_t code_point_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) {
        std::size_t bad = 0;
        std::size_t length = platform::utf8_sequence(text, i, bad);
        i += length != 0 ? length : 1;
    }
    return n;
}

ApiResult<std::string> checked_friendly_name(std::string_view typed) {
    std::string_view name = trim_white_space(typed);
    std::size_t n = code_point_count(name);
    if (n == 0 || n > kMaxFriendlyNameCodePoints)
        return std::unexpected(ApiError::bad_request("friendly_name must be 1–40 characters"));
    return std::string(name);
}

}  // namespace kuv::api::ops
